/*
 * Rebuilds received frames from their fragments and prepares the headers for frames being sent. On
 * the sending side FillMediaHeaderTemplate comes first, then PlaceFragmentHeader for each fragment
 * in rising order, each sent before the next is placed, since a header overwrites the end of the
 * previous payload. SetHeaderRelayFields then adapts a placed header to one destination.
 */
#include "media/frame_slot.h"

#include <algorithm>
#include <cstring>

namespace media {

int ReassembleMediaFrame(MediaFrameSlot& slot, const MediaFragmentHeader& h, const uint8_t* payload) {
    if (h.seq < slot.m_nRecvSeq) return 0;
    if (h.index < 0 || h.index >= kMaxFragments || h.count < 1 || h.count > kMaxFragments) return 0;
    // A newer frame takes the slot over, even if the older one is still incomplete.
    if (h.seq > slot.m_nRecvSeq) {
        slot.m_nRecvSeq = h.seq;
        slot.m_bFlag = h.flag;
        slot.m_nCount = h.count;
        // One bit per expected fragment: a count of 3 gives binary 111.
        slot.m_bsMissing = (uint64_t {1} << h.count) - 1;
        slot.m_nTotal = 0;
    }
    uint64_t bit = uint64_t {1} << h.index;
    if (!(slot.m_bsMissing & bit)) return 0;
    // A later fragment of the same frame that disagrees about the frame's
    // size would leave holes or read past what was stored.
    if (h.count != slot.m_nCount || (slot.m_nTotal != 0 && h.total != slot.m_nTotal)) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(std::max(h.length, 0)), kFragmentMax);
    slot.m_bsMissing &= ~bit;
    slot.m_nTotal = h.total;
    // The place depends on the index alone, so fragments may arrive in any order.
    std::memcpy(slot.m_abFrame.data() + static_cast<size_t>(h.index) * kFragmentMax, payload, n);
    return 1;
}

void FillMediaHeaderTemplate(MediaSendSlot& slot, uint8_t kind, int32_t seq, uint64_t myId) {
    // Other kinds keep the flag already in the slot.
    if (kind == net::TYPE_AUDIO) slot.m_bFlag = seq % 4 == 0 ? 1 : 0;
    slot.m_nSendSeq = seq;
    slot.m_nCount = FragmentCount(slot.m_nTotal);
    MediaFragmentHeader& t = slot.m_hdrTemplate;
    t = MediaFragmentHeader {};
    t.kind = kind;
    t.senderId = myId;
    t.seq = seq;
    t.flag = slot.m_bFlag;
    t.count = slot.m_nCount;
    t.total = slot.m_nTotal;
}

uint8_t* PlaceFragmentHeader(MediaSendSlot& slot, int32_t i, int32_t& outLen) {
    // The last fragment gets the remainder; i must be below m_nCount, or the length is zero or
    // negative.
    outLen = std::min<int32_t>(static_cast<int32_t>(kFragmentMax), slot.m_nTotal - static_cast<int32_t>(kFragmentMax) * i);
    slot.m_hdrTemplate.index = i;
    slot.m_hdrTemplate.length = outLen;
    uint8_t* at = slot.m_abSend.data() + static_cast<size_t>(i) * kFragmentMax;
    slot.m_hdrTemplate.Write(at);
    return at;
}

void SetHeaderRelayFields(uint8_t* h, bool viaRelay, const std::string& rsIp, int32_t rsPort,
                          const std::string& ipSeenByRs, int32_t portSeenByRs) {
    using H = MediaFragmentHeader;
    net::PutI32(h, H::kViaRelayOffset, viaRelay ? 1 : 0);
    net::PutText(h, H::kRsIpOffset, H::kTextSize, rsIp);
    net::PutI32(h, H::kRsPortOffset, rsPort);
    net::PutText(h, H::kIpSeenByRsOffset, H::kTextSize, ipSeenByRs);
    net::PutI32(h, H::kPortSeenByRsOffset, portSeenByRs);
}

}  // namespace media
