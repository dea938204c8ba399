/*
 * Turns each captured frame into datagrams for the live participants. An entry point takes the
 * lock, asks the gate, puts the encoded bytes into a slot of a five-slot ring and calls SendSlot,
 * which loops over the fragments and, for each one, over the participants. SendFragment picks the
 * path from the link mode and m_bViaRelay; LowRateRule runs right after it and may flip that flag
 * for the fragments that follow. For video, InitVideo must have set up the encoder before the
 * first frame.
 */
#include "media/media_sender.h"

#include <algorithm>
#include <cstring>

#include "media/vorbis_coder.h"
#include "util/log.h"

namespace media {

MediaSender::MediaSender(Medium medium, MediaEnv env, uint32_t streamId)
    : m_medium(medium), m_env(std::move(env)), m_nStreamID(streamId),
      m_aSlots(std::make_unique<std::array<MediaSendSlot, kSlotsPerStream>>()) {}

bool MediaSender::InitVideo(int32_t width, int32_t height, CaptureKind kind) {
    // Receivers convert at their fixed size: a call sends 640 x 480, a
    // conference 320 x 240, and nothing else decodes there.
    if (!((width == 640 && height == 480) || (width == 320 && height == 240))) return false;
    // Shares the frame lock, so the encoder is not set up again in the middle of an encode.
    std::lock_guard lock(m_csReceive);
    return m_vp8.Init(width, height, kind);
}

// The number the next frame will get. Waits until a frame being sent is out.
int32_t MediaSender::FrameSeq() const {
    std::lock_guard lock(m_csReceive);
    return m_nFrameSeq;
}

// Stop outranks Skip: with the program closing and the network down, the source is told to stop.
// On Skip the callers drop the frame but answer Ok, so the source keeps delivering, and no frame
// number is used up.
MediaSender::Gate MediaSender::Check() const {
    MediaGate g = m_env.gate ? m_env.gate() : MediaGate {};
    if (g.appClosing || g.avStopped) return Gate::Stop;
    if (g.networkDown || g.addrChanging) return Gate::Skip;
    return Gate::Go;
}

MediaSender::Result MediaSender::OnVideoFrame(const uint8_t* frame, size_t len) {
    std::lock_guard lock(m_csReceive);
    Gate g = Check();
    if (g != Gate::Go) return g == Gate::Stop ? Result::Stop : Result::Ok;
    MediaSendSlot& slot = (*m_aSlots)[static_cast<size_t>(m_nFrameSeq % kSlotsPerStream)];
    size_t outLen = 0;
    bool key = false;
    if (!m_vp8.Encode(frame, len, slot.Frame(), kFrameMax, outLen, key)) {
        util::WriteLog("video encode failed");
        // The failed frame still uses its number, so receivers see a gap. A video player holds at
        // that gap until a key frame or a restart moves it on.
        ++m_nFrameSeq;
        return Result::Ok;
    }
    slot.m_nTotal = static_cast<int32_t>(outLen);
    slot.m_bFlag = key ? 1 : 0;
    return SendSlot(slot);
}

MediaSender::Result MediaSender::OnAudioSample(const uint8_t* pcm, size_t len) {
    std::lock_guard lock(m_csReceive);
    Gate g = Check();
    if (g != Gate::Go) return g == Gate::Stop ? Result::Stop : Result::Ok;
    MediaSendSlot& slot = (*m_aSlots)[static_cast<size_t>(m_nFrameSeq % kSlotsPerStream)];
    size_t outLen = 0;
    if (!EncodeOggVorbis(pcm, len, slot.Frame(), kFrameMax, outLen, 0.0f)) {
        util::WriteLog("audio encode failed");
        ++m_nFrameSeq;
        return Result::Ok;
    }
    slot.m_nTotal = static_cast<int32_t>(outLen);
    return SendSlot(slot);
}

MediaSender::Result MediaSender::SendEncoded(const uint8_t* data, size_t len, bool key) {
    std::lock_guard lock(m_csReceive);
    Gate g = Check();
    if (g != Gate::Go) return g == Gate::Stop ? Result::Stop : Result::Ok;
    MediaSendSlot& slot = (*m_aSlots)[static_cast<size_t>(m_nFrameSeq % kSlotsPerStream)];
    if (len > kFrameMax) {
        ++m_nFrameSeq;
        return Result::Ok;
    }
    // The test lets data be null when len is 0; memcpy must not get a null pointer even for zero
    // bytes.
    if (len) std::memcpy(slot.Frame(), data, len);
    slot.m_nTotal = static_cast<int32_t>(len);
    slot.m_bFlag = key ? 1 : 0;
    return SendSlot(slot);
}

// Needs m_csReceive held and the slot's total set. It returns Ok even when sends fail, so a bad
// destination does not stop the source.
MediaSender::Result MediaSender::SendSlot(MediaSendSlot& slot) {
    const uint8_t kind = m_medium == Medium::Video ? net::TYPE_VIDEO : net::TYPE_AUDIO;
    SelfAddresses me = m_env.self ? m_env.self() : SelfAddresses {};
    FillMediaHeaderTemplate(slot, kind, m_nFrameSeq, me.id);
    int64_t now = m_env.clock->WallSeconds();
    // One snapshot per frame: a participant that leaves meanwhile keeps its
    // record alive until this frame is out.
    std::vector<PeerRef> peers = m_env.peers->Snapshot();
    // All participants share the one datagram buffer, and SendFragment rewrites its relay fields
    // for each, so every send must be done with the buffer before the next begins.
    for (int32_t i = 0; i < slot.m_nCount; ++i) {
        int32_t len = 0;
        uint8_t* datagram = PlaceFragmentHeader(slot, i, len);
        m_env.peers->CheckFreeRecords();
        for (const PeerRef& p : peers) {
            PeerMediumState& st = p->StateOf(m_medium);
            // These flags are read again for every fragment, so a participant that goes offline or
            // is stopped in mid-frame gets no further fragments of it.
            if (p->Id() <= 0 || !p->m_bOnline.load() || !p->m_bLinked.load() || st.m_bStopped.load()) continue;
            // A failed destination is counted and skipped; the others and
            // the next fragments still go out.
            if (!SendFragment(*p, datagram, len, me)) {
                ++m_nSendErrors;
                util::WriteLogF(m_medium == Medium::Video ? "video send socket error %d" : "audio send socket error %d",
                                errno);
            }
            LowRateRule(*p, now);
        }
        // Advances once per fragment, not per participant: with three user routers, successive
        // fragments use entries 0, 1, 2, 0.
        ++m_nRouterTurn;
    }
    // Only the sound sender leases. m_tLastLease starts at 0, so the first sound frame already
    // does.
    if (m_medium == Medium::Audio && now - m_tLastLease >= kLeaseSeconds) {
        m_tLastLease = now;
        if (m_env.leaseUserRouters) m_env.leaseUserRouters(m_nStreamID);
    }
    ++m_nFrameSeq;
    return Result::Ok;
}

bool MediaSender::SendFragment(PeerLinkRecord& p, uint8_t* datagram, int32_t len, const SelfAddresses& me) {
    PeerMediumState& st = p.StateOf(m_medium);
    // A LAN participant is always reached directly. For the others a non-zero link mode forces the
    // relay, and with mode 0 m_bViaRelay decides.
    bool relay = !p.addr.m_bLan && (p.addr.m_nLinkMode != 0 || st.m_bViaRelay.load() != 0);
    SetHeaderRelayFields(datagram, relay, me.rsIp, me.rsPort, me.extRsIp, me.extRsPort);
    if (!relay) return m_env.udp->SendTo(datagram, MediaFragmentHeader::kSize + static_cast<size_t>(len), p.addr.m_saDirect);

    uint8_t out[kRelayedFragmentSize];
    std::memcpy(out + net::RelayHeader::kSize, datagram, MediaFragmentHeader::kSize + static_cast<size_t>(len));
    // A relayed datagram always goes out at its full 1,380 bytes, so the unused tail is zeroed or
    // stale stack bytes would be sent. With len 500 the payload ends at byte 680 and 700 zeros
    // follow.
    std::memset(out + net::RelayHeader::kSize + MediaFragmentHeader::kSize + len, 0, kFragmentMax - static_cast<size_t>(len));
    size_t routers = p.GetRouterCount();
    if (routers > 0) {
        std::optional<model::ContactRouter> r = p.PickUserRouter(m_nRouterTurn % routers);
        if (!r || r->m_nStreamID <= 0) return true;  // this entry may not carry it; the next fragment tries another
        RelayTarget t {me.idText, p.Id(), net::GetText(reinterpret_cast<const uint8_t*>(r->m_szSubscriberIP), 0, 16),
                       r->m_nSubscriberPort, me.extIp, me.extPort};
        if (!WriteRelayEnvelope(out, net::TYPE_RELAYUSER, t)) return false;
        return m_env.udp->SendTo(out, sizeof(out), r->m_saRouter);
    }
    RelayTarget t {me.idText, p.Id(), p.addr.m_strIPRS, p.addr.m_nPortRS, me.extRsIp, me.extRsPort};
    if (!WriteRelayEnvelope(out, net::TYPE_RELAYSERVER, t)) return false;
    return m_env.udp->SendTo(out, sizeof(out), p.addr.m_saRelay);
}

void MediaSender::LowRateRule(PeerLinkRecord& p, int64_t now) {
    PeerMediumState& st = p.StateOf(m_medium);
    const bool video = m_medium == Medium::Video;
    // Sets the starting point once, at this participant's first frame. One who joins at frame 1000
    // and has acknowledged nothing is measured from 1000, not from the start of the stream.
    int32_t first = -1;
    st.m_nFirstSentSeq.compare_exchange_strong(first, m_nFrameSeq);
    const int32_t since = std::max(st.m_nAckSeq.load(), st.m_nFirstSentSeq.load());
    double lag = static_cast<double>(static_cast<int64_t>(m_nFrameSeq) - since);
    // For video last acknowledged at 1000, frame 1008 gives a lag of 8 and passes; frame 1009
    // gives 9 and counts as slow.
    if (lag <= (video ? kVideoLagLimit : kAudioLagLimit)) return;
    // m_tLastSwitch is shared by all participants of this sender, so a switch for one holds the
    // rule back for the others too. As `now` is fixed per frame, it also prevents a second switch
    // within the frame.
    if (now - m_tLastSwitch < kSwitchSpacingSeconds) return;
    // fetch_sub returns the old value: 1 allows the last switch and leaves 0, while 0 falls to -1
    // and is put back below.
    int32_t left = st.m_nSwitchesLeft.fetch_sub(1);
    if (left > 0) {
        m_tLastSwitch = now;
        int32_t flag = st.m_bViaRelay.load() ? 0 : 1;
        st.m_bViaRelay.store(flag);
        util::WriteLogF(video ? "video link switch to %d on low rate" : "audio link switch to %d on low rate", flag);
    } else {
        st.m_nSwitchesLeft.store(0);  // stays spent, never wraps
        // Stops this medium only; the participant's other medium has its own state. exchange makes
        // the log line appear once.
        if (p.addr.m_nLinkMode != 0 && !st.m_bStopped.exchange(1))
            util::WriteLog(video ? "video relay sending stop on low rate" : "audio relay sending stop on low rate");
    }
}

}  // namespace media
