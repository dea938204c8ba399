// Received pictures on their way to a screen: the media core decodes into
// RGB24 rows from the bottom up (B, G, R), the views draw BGRx rows from the
// top down. RemoteVideoSink is what a call hands to its receiver; the
// receiver's deliveries come on a player thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "media/media_io.h"

namespace media {

// Turns a decoded picture into BGRx rows from the top down (the fourth byte
// 255) in `out`, resized to width x height x 4. False, leaving `out` alone,
// when the size is not positive or the picture holds fewer bytes than it
// claims.
bool PictureToBgrx(const VideoPicture& picture, std::vector<uint8_t>& out);

// A receiver's video sink that feeds a view. Deliveries and Detach share one
// lock: once Detach has returned, the feed is never called again, so the
// window behind it may go while a player thread is still delivering.
class RemoteVideoSink : public IVideoSink {
public:
    // BGRx pictures, top row first.
    using FrameFn = std::function<void(const uint8_t* data, size_t len, int32_t width, int32_t height)>;

    explicit RemoteVideoSink(FrameFn feed) : m_feed(std::move(feed)) {}

    SinkResult OnVideoFrame(const VideoPicture& picture) override;
    // The screen is closing: later frames are refused.
    void Detach();
    uint64_t Frames() const;

private:
    // Held for a whole delivery, so Detach waits out a picture on its way:
    // the conversion and the feed (the view's own lock) run under it.
    mutable std::mutex m_mutex;
    FrameFn m_feed;
    std::vector<uint8_t> m_bgrx;
    uint64_t m_nFrames = 0;
};

}  // namespace media
