// Vorbis audio in Ogg: each captured second becomes one complete,
// self-contained Ogg stream (its own headers and serial number), so every
// second decodes alone. 22,050 Hz, 2 channels, signed 16-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

inline constexpr int kAudioRate = 22050;
inline constexpr int kAudioChannels = 2;
inline constexpr size_t kAudioBytesPerSecond = kAudioRate * kAudioChannels * 2;  // 88,200
// PCM of this many bytes and more is refused by the encoder.
inline constexpr size_t kVorbisChunk = 262144;

// EncodeOggVorbis with a fresh encoder of quality `quality` (the call uses
// 0.0): `pcm` of 1..262,143 bytes into `out` (at most `outCap` bytes; an
// overlong stream is a failure). True on success.
bool EncodeOggVorbis(const uint8_t* pcm, size_t pcmLen, uint8_t* out, size_t outCap, size_t& outLen,
                     float quality = 0.0f);

// DecodeOggVorbis: every (chained) stream of the input as interleaved
// 16-bit PCM into `out` of `outCap` bytes. A stream cut inside its headers
// fails; a stream cut after some audio gives what was decoded; input with
// no page at all gives 0 bytes. Output beyond `outCap` is a failure.
bool DecodeOggVorbis(const uint8_t* stream, size_t len, uint8_t* out, size_t outCap, size_t& outLen);

}  // namespace media
