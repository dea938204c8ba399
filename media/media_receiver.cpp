/*
 * Decodes the complete frames of one remote medium and pushes the result into a sink. A picture
 * goes from VP8 to I420 in m_picture, then to RGB24 in m_rgb; sound goes from Ogg Vorbis into a
 * buffer local to the call, and mixed sound arrives as PCM. A Fatal answer to a decoded frame sets
 * m_bDeliveryFailed, which then turns decoded frames away before the decoder runs. Mixed sound
 * neither reads nor sets that flag.
 */
#include "media/media_receiver.h"

#include "media/vorbis_coder.h"
#include "util/log.h"

namespace media {

MediaReceiver::MediaReceiver(bool large, IVideoSink* video, IAudioSink* audio, std::function<bool()> avStopped)
    : m_video(video), m_audio(audio), m_avStopped(std::move(avStopped)), m_picture(kPictureBytes),
      m_nWidth(large ? 640 : 320), m_nHeight(large ? 480 : 240) {}

// Waits for a delivery in progress, since that holds m_mutex throughout. A sink must not call this
// from its own callback: the mutex is not recursive.
bool MediaReceiver::Failed() const {
    std::lock_guard lock(m_mutex);
    return m_bDeliveryFailed;
}

// Called with m_mutex held. The flag is never cleared again, so one Fatal lasts for the receiver's
// lifetime.
bool MediaReceiver::Delivered(SinkResult r) {
    if (r == SinkResult::Ok) return true;
    // Only an output that is gone for good silences the receiver; one
    // refused frame is just dropped.
    if (r == SinkResult::Fatal) m_bDeliveryFailed = true;
    return false;
}

bool MediaReceiver::DeliverVideoFrame(const MediaFrameSlot& slot) {
    std::lock_guard lock(m_mutex);
    if (Stopped() || !m_video) return false;
    if (m_bDeliveryFailed) {
        util::WriteLog("DeliverVideoFrame failed");
        return false;
    }
    if (slot.m_nTotal < 1 || static_cast<size_t>(slot.m_nTotal) > kFrameMax) return false;
    size_t len = 0;
    int32_t w = 0, h = 0;
    if (!m_vp8.Decode(slot.m_abFrame.data(), static_cast<size_t>(slot.m_nTotal), m_picture.data(), m_picture.size(),
                      len, w, h)) {
        util::WriteLog("video decode failed");
        return false;
    }
    // The decoder can succeed without yielding a picture; that is neither logged nor held against
    // the sink.
    if (len == 0) return false;
    // The conversion runs at this receiver's size; a picture of another size
    // (a peer can send any) is refused, not read past its end.
    if (w != m_nWidth || h != m_nHeight) {
        util::WriteLog("video YV12_2_RGB24 failed");
        return false;
    }
    // The sink gets a reference to this reused buffer, and the next frame overwrites it. At 320 x
    // 240 it holds 230,400 bytes, and later frames need no new allocation.
    VideoPicture& pic = m_rgb;
    pic.width = w;
    pic.height = h;
    pic.key = slot.m_bFlag != 0;
    pic.bgr.resize(static_cast<size_t>(w) * h * 3);
    if (!ConvertI420ToRgb24(m_picture.data(), len, w, h, pic.bgr.data(), pic.bgr.size())) {
        util::WriteLog("video YV12_2_RGB24 failed");
        return false;
    }
    const SinkResult r = m_video->OnVideoFrame(pic);
    if (r != SinkResult::Ok)
        util::WriteLogF("DeliverVideoFrame::m_pOutPin->Deliver failed:%0x", static_cast<unsigned>(r));
    return Delivered(r);
}

bool MediaReceiver::DeliverAudioFrame(const MediaFrameSlot& slot) {
    std::lock_guard lock(m_mutex);
    if (Stopped() || !m_audio) return false;
    if (m_bDeliveryFailed) {
        util::WriteLog("DeliverAudioFrame failed");
        return false;
    }
    if (slot.m_nTotal < 1 || static_cast<size_t>(slot.m_nTotal) > kFrameMax) return false;
    std::vector<uint8_t> pcm(kAudioBytesPerSecond);
    size_t len = 0;
    if (!DecodeOggVorbis(slot.m_abFrame.data(), static_cast<size_t>(slot.m_nTotal), pcm.data(), pcm.size(), len)) {
        util::WriteLog("audio decode failed");
        return false;
    }
    const SinkResult r = m_audio->OnAudio(pcm.data(), len);
    if (r != SinkResult::Ok)
        util::WriteLogF("DeliverAudioFrame::m_pOutPin->Deliver failed:%0x", static_cast<unsigned>(r));
    return Delivered(r);
}

// An overlong buffer is refused whole, not cut to one second.
bool MediaReceiver::DeliverMixedAudio(const uint8_t* pcm, size_t len) {
    std::lock_guard lock(m_mutex);
    if (Stopped() || !m_audio || !pcm || len > kAudioBytesPerSecond) return false;
    SinkResult r = m_audio->OnAudio(pcm, len);
    if (r != SinkResult::Ok)
        util::WriteLogF("DeliverAudioFrame::m_pOutPin->Deliver audio data method 2 failed:%0x", static_cast<unsigned>(r));
    return r == SinkResult::Ok;
}

}  // namespace media
