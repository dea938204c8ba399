// VP8 video: the encoder with the call's fixed settings, the decoder, and
// the picture conversions around them. Every write is bounded by the size
// of its destination; an overlong result is a failure.
#pragma once

#include <vpx/vpx_codec.h>
#include <vpx/vpx_encoder.h>
#include <vpx/vpx_image.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

// Capture formats the encoder takes.
enum class CaptureKind : int32_t { Yuy2 = 0, Yuyv = 1, Rgb24 = 2, I420 = 3 };

// The encoder's bit rate for a frame size: w x h x 256 / 320 / 240 kbit/s in
// unsigned 32-bit arithmetic (256 at 320 x 240, 1,024 at 640 x 480).
uint32_t Vp8TargetBitrate(uint32_t width, uint32_t height);

// The settings the call's encoder runs with; filled in full, not left to
// the library's defaults, so every peer sees the same stream.
vpx_codec_enc_cfg_t Vp8EncoderConfig(uint32_t width, uint32_t height);

class VP8EncoderState {
public:
    VP8EncoderState() = default;
    ~VP8EncoderState();
    VP8EncoderState(const VP8EncoderState&) = delete;
    VP8EncoderState& operator=(const VP8EncoderState&) = delete;

    // InitVP8Encoder: true on success.
    bool Init(int32_t width, int32_t height, CaptureKind kind);
    bool Initialised() const { return m_bInit; }
    int32_t Width() const { return m_nWidth; }
    int32_t Height() const { return m_nHeight; }

    // EncodeVP8Frame: converts the captured frame (`frameLen` bytes, which
    // must hold a whole picture of the kind) and encodes it. The first packet
    // goes to `out` (at most `outCap` bytes; larger is a failure). True on
    // success; `outLen` may then be 0.
    bool Encode(const uint8_t* frame, size_t frameLen, uint8_t* out, size_t outCap, size_t& outLen, bool& key);

private:
    void Free();
    bool m_bInit = false;
    vpx_image_t m_img {};
    bool m_bImg = false;
    vpx_codec_ctx_t m_ctx {};
    bool m_bCtx = false;
    int32_t m_nWidth = 0, m_nHeight = 0;
    CaptureKind m_kind = CaptureKind::I420;
    int64_t m_nPts = 0;
};

// Captured-format conversions into a YV12 image of width x height (Y, then
// V, then U; chroma of half size). False on a null pointer, a zero or odd
// size, or a frame shorter than the picture.
bool ConvertYuy2ToYv12(vpx_image_t* out, const uint8_t* frame, size_t frameLen, int32_t width, int32_t height);
bool ConvertRgb24ToYv12(const uint8_t* frame, size_t frameLen, vpx_image_t* out, int32_t width, int32_t height);

class VP8Decoder {
public:
    VP8Decoder();
    ~VP8Decoder();
    VP8Decoder(const VP8Decoder&) = delete;
    VP8Decoder& operator=(const VP8Decoder&) = delete;

    bool Ok() const { return m_bInit; }
    // DecodeVP8Frame: the first picture as packed I420 (Y, U, V) into `out`
    // of `outCap` bytes. True on success; with no picture outLen is 0. A
    // picture that does not fit `out` is a failure. The picture's real size
    // comes back in width and height.
    bool Decode(const uint8_t* frame, size_t len, uint8_t* out, size_t outCap, size_t& outLen, int32_t& width,
                int32_t& height);

private:
    vpx_codec_ctx_t m_ctx {};
    bool m_bInit = false;
};

// The receiver's conversion of a packed I420 picture into RGB24 rows from
// the bottom up (B, G, R per pixel), with the fixed integer tables. False
// when width x height < 1, width < 2, the input is short or the output
// smaller than width x height x 3.
bool ConvertI420ToRgb24(const uint8_t* i420, size_t inLen, int32_t width, int32_t height, uint8_t* out,
                        size_t outCap);

}  // namespace media
