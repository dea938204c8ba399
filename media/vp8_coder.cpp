/*
 * Turns captured frames into VP8 packets and packets back into RGB rows, on libvpx. For sending,
 * Init sets up the codec and one image for a fixed size and capture kind; Encode converts into
 * that image, runs the codec and copies out one packet. For receiving, Decode writes packed Y, U
 * and V planes, the layout that ConvertI420ToRgb24 reads. Both codec contexts carry state from
 * frame to frame, so each serves one stream, in order.
 */
#include "media/vp8_coder.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace media {

namespace {

constexpr uint32_t kDefaultWidth = 320, kDefaultHeight = 240, kDefaultBitrate = 256;
// Key frames may take this share of the mean frame budget; keeps a key
// frame well inside the 60,000-byte frame area at either call size.
constexpr unsigned kMaxIntraBitratePct = 600;
// A fixed real-time speed, as desktop calls use. Left at the library's 0, the
// real-time encoder picks its own speed so as to spend up to a whole frame
// interval on each frame: on an idle machine a core went on the camera alone.
// The bit rate and key frames stay as configured.
constexpr int kRealtimeCpuUsed = -6;

// Clamps before the cast, since a double outside 0..255 has no defined conversion to a byte; the
// fraction is then cut off.
uint8_t Clamp255(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }
uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

uint32_t Vp8TargetBitrate(uint32_t width, uint32_t height) {
    // Scales 256 kbit/s at 320 x 240 by area: 640 x 480 gives 1,024, and 176 x 144 gives 84 after
    // the divisions cut off. Multiplying first keeps the precision; the product fits 32 bits below
    // 16,777,216 pixels.
    return width * height * kDefaultBitrate / kDefaultWidth / kDefaultHeight;
}

vpx_codec_enc_cfg_t Vp8EncoderConfig(uint32_t width, uint32_t height) {
    vpx_codec_enc_cfg_t cfg {};
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = width;
    cfg.g_h = height;
    // Encode steps the time stamp by one a frame, so rate control reckons with 30 frames a second
    // whatever the real pace.
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 30;
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = 0;
    cfg.rc_end_usage = VPX_VBR;
    cfg.rc_target_bitrate = Vp8TargetBitrate(width, height);
    cfg.rc_min_quantizer = 4;
    cfg.rc_max_quantizer = 63;
    cfg.rc_undershoot_pct = 100;
    cfg.rc_overshoot_pct = 100;
    cfg.rc_buf_sz = 6000;
    cfg.rc_buf_initial_sz = 4000;
    cfg.rc_buf_optimal_sz = 5000;
    cfg.kf_mode = VPX_KF_AUTO;
    // Equal distances fix the spacing: frames 0, 4 and 8 are key, so a receiver that missed one
    // can start again within four frames.
    cfg.kf_min_dist = 4;
    cfg.kf_max_dist = 4;
    return cfg;
}

VP8EncoderState::~VP8EncoderState() { Free(); }

// Each flag stands for one resource held, so this may run after an Init that failed halfway, or
// twice.
void VP8EncoderState::Free() {
    if (m_bCtx) vpx_codec_destroy(&m_ctx);
    if (m_bImg) vpx_img_free(&m_img);
    m_bCtx = m_bImg = m_bInit = false;
}

bool VP8EncoderState::Init(int32_t width, int32_t height, CaptureKind kind) {
    Free();
    // 4:2:0 chroma has one sample for each 2 x 2 pixels, and the converters walk in pairs. After a
    // refusal the old codec is already gone, so Encode fails until an Init succeeds.
    if (width < 2 || height < 2 || (width & 1) || (height & 1)) return false;
    m_bInit = true;
    m_nWidth = width;
    m_nHeight = height;
    m_kind = kind;
    m_nPts = 0;
    vpx_codec_enc_cfg_t cfg = Vp8EncoderConfig(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (vpx_codec_enc_init(&m_ctx, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
        m_bInit = false;
        return false;
    }
    m_bCtx = true;
    vpx_codec_control(&m_ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, kMaxIntraBitratePct);
    vpx_codec_control(&m_ctx, VP8E_SET_CPUUSED, kRealtimeCpuUsed);
    if (!vpx_img_alloc(&m_img, VPX_IMG_FMT_YV12, static_cast<unsigned>(width), static_cast<unsigned>(height), 1)) {
        Free();
        return false;
    }
    m_bImg = true;
    return true;
}

namespace {

// Y, U and V lie packed one after the other: 320 x 240 takes 76,800 + 2 x 19,200 = 115,200 bytes.
// Rows are copied singly because the image's stride may be wider than its rows.
bool CopyI420(vpx_image_t* img, const uint8_t* f, size_t len, int32_t w, int32_t h) {
    size_t ySize = static_cast<size_t>(w) * h, cSize = ySize / 4;
    if (len < ySize + 2 * cSize) return false;
    for (int32_t r = 0; r < h; ++r) std::memcpy(img->planes[VPX_PLANE_Y] + r * img->stride[VPX_PLANE_Y], f + r * w, w);
    const uint8_t* u = f + ySize;
    const uint8_t* v = u + cSize;
    for (int32_t r = 0; r < h / 2; ++r) {
        std::memcpy(img->planes[VPX_PLANE_U] + r * img->stride[VPX_PLANE_U], u + r * (w / 2), w / 2);
        std::memcpy(img->planes[VPX_PLANE_V] + r * img->stride[VPX_PLANE_V], v + r * (w / 2), w / 2);
    }
    return true;
}

}  // namespace

bool VP8EncoderState::Encode(const uint8_t* frame, size_t frameLen, uint8_t* out, size_t outCap, size_t& outLen,
                             bool& key) {
    outLen = 0;
    key = false;
    if (!m_bInit || !frame || !out) return false;
    bool converted = false;
    switch (m_kind) {
    case CaptureKind::Yuy2:
    case CaptureKind::Yuyv: converted = ConvertYuy2ToYv12(&m_img, frame, frameLen, m_nWidth, m_nHeight); break;
    case CaptureKind::Rgb24: converted = ConvertRgb24ToYv12(frame, frameLen, &m_img, m_nWidth, m_nHeight); break;
    case CaptureKind::I420: converted = CopyI420(&m_img, frame, frameLen, m_nWidth, m_nHeight); break;
    }
    if (!converted) return false;
    // A running frame counter as the time stamp: peers never see it, and
    // libvpx requires strictly increasing presentation times.
    if (vpx_codec_encode(&m_ctx, &m_img, m_nPts++, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) return false;
    vpx_codec_iter_t iter = nullptr;
    const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&m_ctx, &iter);
    // No packet for this frame is still success: outLen stays 0, which the caller must tell from a
    // frame to send.
    if (!pkt) return true;
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) return true;
    if (pkt->data.frame.sz > outCap) return false;
    std::memcpy(out, pkt->data.frame.buf, pkt->data.frame.sz);
    outLen = pkt->data.frame.sz;
    key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    // Only one packet per frame is sent; drain the rest so none is left for
    // the next call.
    while (vpx_codec_get_cx_data(&m_ctx, &iter)) {
    }
    return true;
}

// Each 4 bytes hold Y, U, Y, V for two pixels. Every luma sample is kept, but colour comes from
// the upper row of each pair only, which halves it vertically without averaging.
bool ConvertYuy2ToYv12(vpx_image_t* out, const uint8_t* f, size_t len, int32_t w, int32_t h) {
    if (!out || !f || w < 2 || h < 2 || (w & 1) || (h & 1)) return false;
    size_t rowBytes = static_cast<size_t>(w) * 2;
    if (len < rowBytes * h) return false;
    for (int32_t r = 0; r < h; r += 2) {
        const uint8_t* row0 = f + rowBytes * r;
        const uint8_t* row1 = row0 + rowBytes;
        uint8_t* y0 = out->planes[VPX_PLANE_Y] + out->stride[VPX_PLANE_Y] * r;
        uint8_t* y1 = y0 + out->stride[VPX_PLANE_Y];
        uint8_t* u = out->planes[VPX_PLANE_U] + out->stride[VPX_PLANE_U] * (r / 2);
        uint8_t* v = out->planes[VPX_PLANE_V] + out->stride[VPX_PLANE_V] * (r / 2);
        for (int32_t c = 0; c < w; c += 2) {
            const uint8_t* g0 = row0 + c * 2;
            const uint8_t* g1 = row1 + c * 2;
            y0[c] = g0[0];
            y0[c + 1] = g0[2];
            y1[c] = g1[0];
            y1[c + 1] = g1[2];
            u[c / 2] = g0[1];
            v[c / 2] = g0[3];
        }
    }
    return true;
}

bool ConvertRgb24ToYv12(const uint8_t* f, size_t len, vpx_image_t* out, int32_t w, int32_t h) {
    if (!out || !f || w < 2 || h < 2 || (w & 1) || (h & 1)) return false;
    size_t pixels = static_cast<size_t>(w) * h;
    if (len < pixels * 3) return false;
    std::vector<uint8_t> cr(pixels), cb(pixels);
    // Read from the last pixel backwards: the bottom-up picture comes out
    // upright and mirrored, as the self view shows it.
    const uint8_t* p = f + pixels * 3;
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* y = out->planes[VPX_PLANE_Y] + out->stride[VPX_PLANE_Y] * r;
        for (int32_t c = 0; c < w; ++c) {
            p -= 3;
            double B = p[0], G = p[1], R = p[2];
            // Pure red (R 255) gives 16 + 65 = 81 here, 128 - 37 = 91 for cb and 128 + 112 = 240
            // for cr: the casts cut toward zero.
            y[c] = Clamp255(16.0 + static_cast<int>(0.256788 * R + 0.504129 * G + 0.097906 * B));
            size_t i = static_cast<size_t>(r) * w + c;
            cb[i] = Clamp255(128.0 - static_cast<int>(0.148223 * R + 0.290993 * G - 0.439216 * B));
            cr[i] = Clamp255(128.0 - static_cast<int>(0.367788 * G + 0.071427 * B - 0.439216 * R));
        }
    }
    for (int32_t r = 0; r < h / 2; ++r) {
        uint8_t* u = out->planes[VPX_PLANE_U] + out->stride[VPX_PLANE_U] * r;
        uint8_t* v = out->planes[VPX_PLANE_V] + out->stride[VPX_PLANE_V] * r;
        for (int32_t c = 0; c < w / 2; ++c) {
            // a is the block's upper left pixel and b the one below: with w = 320, r = 1 and c = 2
            // they are 644 and 964.
            size_t a = static_cast<size_t>(2 * r) * w + 2 * c, b = a + w;
            v[c] = static_cast<uint8_t>((cr[a] + cr[a + 1] + cr[b] + cr[b + 1]) / 4);
            u[c] = static_cast<uint8_t>((cb[a] + cb[a + 1] + cb[b] + cb[b + 1]) / 4);
        }
    }
    return true;
}

VP8Decoder::VP8Decoder() {
    m_bInit = vpx_codec_dec_init(&m_ctx, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK;
}

VP8Decoder::~VP8Decoder() {
    if (m_bInit) vpx_codec_destroy(&m_ctx);
}

bool VP8Decoder::Decode(const uint8_t* frame, size_t len, uint8_t* out, size_t outCap, size_t& outLen,
                        int32_t& width, int32_t& height) {
    outLen = 0;
    width = height = 0;
    if (!m_bInit || !frame || !out || len == 0) return false;
    if (vpx_codec_decode(&m_ctx, frame, static_cast<unsigned>(len), nullptr, 0) != VPX_CODEC_OK) return false;
    vpx_codec_iter_t iter = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&m_ctx, &iter);
    // A packet can decode without a picture to show; that is success with outLen, width and height
    // at 0.
    if (!img) return true;
    // Chroma sizes round up for odd pictures: 5 x 3 has 3 x 2 chroma, 15 + 2 x 6 = 27 bytes.
    // ConvertI420ToRgb24 rounds alike, so it finds the planes where they were written.
    size_t w = img->d_w, h = img->d_h, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // A peer can send a picture of any size; it must fit where it goes.
    if (w * h + 2 * cw * ch > outCap) return false;
    uint8_t* o = out;
    for (size_t r = 0; r < h; ++r, o += w) std::memcpy(o, img->planes[VPX_PLANE_Y] + r * img->stride[VPX_PLANE_Y], w);
    for (int plane : {VPX_PLANE_U, VPX_PLANE_V})
        for (size_t r = 0; r < ch; ++r, o += cw) std::memcpy(o, img->planes[plane] + r * img->stride[plane], cw);
    outLen = static_cast<size_t>(o - out);
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

namespace {

// The colour factors times 256, worked out ahead so that a pixel needs only look-ups and sums: 359
// / 256 is about 1.402. At i = 228, rv is 35,900 >> 8 = 140; at the neutral 128 all four are 0.
struct ChromaTables {
    std::array<int, 256> rv, gu, gv, bu;
    ChromaTables() {
        for (int i = 0; i < 256; ++i) {
            // >> on a negative int is an arithmetic shift with GCC and clang.
            rv[i] = ((i - 128) * 359) >> 8;
            gu[i] = ((i - 128) * 88) >> 8;
            gv[i] = ((i - 128) * 183) >> 8;
            bu[i] = ((i - 128) * 454) >> 8;
        }
    }
};

}  // namespace

bool ConvertI420ToRgb24(const uint8_t* in, size_t inLen, int32_t w, int32_t h, uint8_t* out, size_t outCap) {
    static const ChromaTables t;
    if (!in || !out || w < 2 || h < 1) return false;
    size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h), cw = (W + 1) / 2, ch = (H + 1) / 2;
    if (inLen < W * H + 2 * cw * ch || outCap < W * H * 3) return false;
    const uint8_t* U = in + W * H;
    const uint8_t* V = U + cw * ch;
    for (size_t r = 0; r < H; ++r) {
        uint8_t* o = out + (H - 1 - r) * W * 3;
        const uint8_t* y = in + r * W;
        const uint8_t* u = U + (r / 2) * cw;
        const uint8_t* v = V + (r / 2) * cw;
        for (size_t c = 0; c < W; ++c) {
            // Up to four neighbours share one u and v. Y 100, u 128, v 228 gives B 100, G 100 - 71
            // = 29 and R 100 + 140 = 240, stored in that order.
            int Y = y[c], uu = u[c / 2], vv = v[c / 2];
            *o++ = Clamp255(Y + t.bu[uu]);
            *o++ = Clamp255(Y - t.gu[uu] - t.gv[vv]);
            *o++ = Clamp255(Y + t.rv[vv]);
        }
    }
    return true;
}

}  // namespace media
