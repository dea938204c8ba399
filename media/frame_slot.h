// Frames cut into fragments and put together again. Both sides keep five
// slots per stream and use slot (sequence mod 5).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/media_wire.h"

namespace media {

// The receiving side of one frame.
struct MediaFrameSlot {
    static constexpr uint64_t kAllMissing = (uint64_t {1} << kMaxFragments) - 1;  // bits 0-49

    int32_t m_nRecvSeq = -1;           // the frame held here; -1 when empty
    int32_t m_bFlag = 0;               // key frame, or the audio flag
    int32_t m_nTotal = 0;              // encoded length
    int32_t m_nCount = 0;              // fragments of the frame
    uint64_t m_bsMissing = kAllMissing;  // bit i: fragment i still missing
    std::array<uint8_t, kFrameMax> m_abFrame {};

    bool Complete() const { return m_nRecvSeq >= 0 && m_bsMissing == 0; }
};

// Five receive slots of one sender and medium, with the player's next
// frame. Written by that medium's player thread only.
struct ReassemblyBuffer {
    std::array<MediaFrameSlot, kSlotsPerStream> slots;
    int32_t m_nNextSeq = 0;
    // Nothing taken yet: the sender may be far into its stream (a joiner to
    // a conference that has run a while), so the first fragment sets where
    // the player starts.
    bool m_bStarted = false;
    // Nothing is handed over until a key frame comes (a picture decodes
    // only from one).
    bool m_bWaitKey = false;
    int64_t m_tLastTaken = 0;  // when a fragment was last taken (ms)

    // Starts (again) at `seq` at `nowMs`, as a record that has played nothing.
    void StartAt(int32_t seq, bool waitKey, int64_t nowMs) {
        m_nNextSeq = seq;
        m_bStarted = true;
        m_bWaitKey = waitKey;
        m_tLastTaken = nowMs;
    }

    MediaFrameSlot& SlotOf(int32_t seq) { return slots[static_cast<size_t>(static_cast<uint32_t>(seq) % kSlotsPerStream)]; }
};

// Puts one fragment into the slot: 1 when it brought a new fragment, 0 when
// it was dropped (an older frame, numbers that do not fit, a duplicate). The
// header must have passed FragmentFits with the payload it came with.
int ReassembleMediaFrame(MediaFrameSlot& slot, const MediaFragmentHeader& h, const uint8_t* payload);

// The sending side of one frame: the encoded frame lies from byte 104 on,
// so that each fragment's header can be written over the tail of the
// fragment before it, which has gone out already; each datagram is then one
// contiguous block.
struct MediaSendSlot {
    int32_t m_nSendSeq = -1;
    int32_t m_bFlag = 0;
    int32_t m_nTotal = 0;
    int32_t m_nCount = 0;
    MediaFragmentHeader m_hdrTemplate;  // kind 126, sequence -1 until filled
    std::array<uint8_t, MediaFragmentHeader::kSize + kFrameMax> m_abSend {};

    uint8_t* Frame() { return m_abSend.data() + MediaFragmentHeader::kSize; }
};

// Sets the slot's header template for frame `seq` of `kind` (23, 24) from
// my id and the slot's total and flag; for audio the flag is 1 when seq is a
// multiple of 4.
void FillMediaHeaderTemplate(MediaSendSlot& slot, uint8_t kind, int32_t seq, uint64_t myId);

// Writes fragment i's header in front of its payload and returns the
// datagram (header first); `outLen` gets the fragment length.
uint8_t* PlaceFragmentHeader(MediaSendSlot& slot, int32_t i, int32_t& outLen);

// Writes bytes 56-99 of a placed header for one destination.
void SetHeaderRelayFields(uint8_t* header, bool viaRelay, const std::string& rsIp, int32_t rsPort,
                          const std::string& ipSeenByRs, int32_t portSeenByRs);

}  // namespace media
