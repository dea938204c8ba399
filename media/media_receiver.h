// The receiving end of one remote medium: complete frames from the player
// thread (and, for conference sound, mixed seconds from the mixer thread)
// are decoded and handed to a sink. Deliveries are serialised by one lock,
// and each has its own buffer, so the player and the mixer never share one.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "media/frame_slot.h"
#include "media/media_io.h"
#include "media/vp8_coder.h"

namespace media {

class MediaReceiver {
public:
    static constexpr size_t kPictureBytes = 640 * 480 * 3;  // the picture buffer

    // large: 640 x 480 (call), else 320 x 240 (conference). `avStopped`
    // tells whether the call has ended (no decode after that).
    MediaReceiver(bool large, IVideoSink* video, IAudioSink* audio, std::function<bool()> avStopped);

    bool DeliverVideoFrame(const MediaFrameSlot& slot);
    bool DeliverAudioFrame(const MediaFrameSlot& slot);
    bool DeliverMixedAudio(const uint8_t* pcm, size_t len);

    int32_t Width() const { return m_nWidth; }
    int32_t Height() const { return m_nHeight; }
    bool Failed() const;

private:
    bool Stopped() const { return m_avStopped && m_avStopped(); }
    bool Delivered(SinkResult r);

    // Held for a whole delivery: the decoding and the push into the sink
    // (a screen's locks, or the speaker's graph). Taken under no other lock.
    mutable std::mutex m_mutex;
    IVideoSink* m_video;
    IAudioSink* m_audio;
    std::function<bool()> m_avStopped;
    VP8Decoder m_vp8;
    std::vector<uint8_t> m_picture;
    // The converted picture, reused from frame to frame (under m_mutex).
    VideoPicture m_rgb;
    int32_t m_nWidth, m_nHeight;
    bool m_bDeliveryFailed = false;
};

}  // namespace media
