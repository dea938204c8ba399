/*
 * Turns decoded pictures upside down into four-byte pixels and hands them to a view's callback.
 * One lock covers the callback, the reused pixel buffer and the frame count, which rises only
 * after the callback has returned.
 */
#include "media/remote_frames.h"

namespace media {

bool PictureToBgrx(const VideoPicture& picture, std::vector<uint8_t>& out) {
    if (picture.width <= 0 || picture.height <= 0) return false;
    const size_t w = static_cast<size_t>(picture.width), h = static_cast<size_t>(picture.height);
    if (picture.bgr.size() < w * h * 3) return false;
    out.resize(w * h * 4);
    for (size_t r = 0; r < h; ++r) {
        // Output row r reads input row h - 1 - r: with h = 240, row 0 comes from row 239. Input
        // rows are taken as packed, without padding.
        const uint8_t* in = picture.bgr.data() + (h - 1 - r) * w * 3;
        uint8_t* o = out.data() + r * w * 4;
        for (size_t c = 0; c < w; ++c, in += 3, o += 4) {
            o[0] = in[0];
            o[1] = in[1];
            o[2] = in[2];
            o[3] = 255;
        }
    }
    return true;
}

SinkResult RemoteVideoSink::OnVideoFrame(const VideoPicture& picture) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_feed || !PictureToBgrx(picture, m_bgrx)) return SinkResult::Refused;
    m_feed(m_bgrx.data(), m_bgrx.size(), picture.width, picture.height);
    ++m_nFrames;
    return SinkResult::Ok;
}

void RemoteVideoSink::Detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_feed = nullptr;
}

uint64_t RemoteVideoSink::Frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nFrames;
}

}  // namespace media
