// The sending end of one local medium: each captured video frame or second
// of sound is encoded, cut into fragments and sent to every live
// participant, directly, through its relay server or through one of its
// user routers. The participants' acknowledgements move a participant that
// falls behind between the direct link and the relay.
//
// One streaming thread calls OnVideoFrame / OnAudioSample; the calls are
// serialised by the sender's own lock.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "media/av_peers.h"
#include "media/frame_slot.h"
#include "media/media_io.h"
#include "media/vp8_coder.h"

namespace media {

class MediaSender {
public:
    // Ok: go on delivering; Stop: the sender asks its source to stop (the
    // program is closing or no call runs).
    enum class Result { Ok, Stop };

    // Lags above these (frames) count as a low rate.
    static constexpr int32_t kVideoLagLimit = 8;
    static constexpr int32_t kAudioLagLimit = 1;
    static constexpr int64_t kSwitchSpacingSeconds = 5;
    static constexpr int64_t kLeaseSeconds = 5;

    MediaSender(Medium medium, MediaEnv env, uint32_t streamId);

    // Video: sets the encoder up for the capture format. False on failure
    // and for a size other than 640 x 480 or 320 x 240.
    bool InitVideo(int32_t width, int32_t height, CaptureKind kind);

    Result OnVideoFrame(const uint8_t* frame, size_t len);
    Result OnAudioSample(const uint8_t* pcm, size_t len);
    // Sends a frame that is encoded already (the step after encoding).
    Result SendEncoded(const uint8_t* data, size_t len, bool key);

    int32_t FrameSeq() const;
    uint32_t StreamId() const { return m_nStreamID; }
    // Send errors counted since the start (one per destination and fragment).
    uint64_t SendErrors() const { return m_nSendErrors.load(); }

private:
    enum class Gate { Go, Skip, Stop };
    Gate Check() const;
    Result SendSlot(MediaSendSlot& slot);
    bool SendFragment(PeerLinkRecord& p, uint8_t* datagram, int32_t len, const SelfAddresses& me);
    void LowRateRule(PeerLinkRecord& p, int64_t now);

    const Medium m_medium;
    MediaEnv m_env;
    // Held for a whole frame: the encoding and every fragment's send. Under
    // it go model::g_csGlobal (self), the peer table's and a record's router
    // locks and, for sound, the router lease (g_csRelayEndpoints); nothing
    // waits. Taken under no other lock.
    mutable std::mutex m_csReceive;
    VP8EncoderState m_vp8;
    int32_t m_nFrameSeq = 0;
    uint32_t m_nRouterTurn = 0;
    int64_t m_tLastSwitch = 0;
    const uint32_t m_nStreamID;
    int64_t m_tLastLease = 0;
    std::unique_ptr<std::array<MediaSendSlot, kSlotsPerStream>> m_aSlots;
    std::atomic<uint64_t> m_nSendErrors {0};
};

}  // namespace media
