/*
 * Hands offline messages over in list order, with a pause after each, and builds the record for a
 * message that is to be shown. RunOfflineMsgsNotify fetches portraits first, then lets
 * DecideOfflineHandOver choose the route. Its effects all go through the callbacks in
 * OfflineNotifyEnv, and an unset callback is skipped.
 */
#include "main/core/offline_notify.h"

#include <algorithm>
#include <cstring>

#include "net/message_payload.h"
#include "util/gbk_cut.h"
#include "util/text.h"

namespace mainwnd {

namespace {
constexpr uint8_t kApplyToAdd = 13;
constexpr uint8_t kContactAdded = 14;
constexpr uint8_t kCrowdAttended = 34;
constexpr uint8_t kGifts = 36;
}  // namespace

// Types 13 and 14 depend on the sender: 13 from a contact gives PeerMessage, 13 from a stranger
// gives OfflineMsg. Type 36 gives GiftsNotice for both.
OfflineHandOver DecideOfflineHandOver(uint8_t type, bool senderIsContact) {
    if (senderIsContact && (type == kApplyToAdd || type == kContactAdded)) return OfflineHandOver::PeerMessage;
    if (type == kGifts) return OfflineHandOver::GiftsNotice;
    return OfflineHandOver::OfflineMsg;
}

void RunOfflineMsgsNotify(const std::vector<StrangerMsg>& msgs, const OfflineNotifyEnv& env) {
    for (const StrangerMsg& m : msgs) {
        // Asked again after the pause of the previous message, so an exit during the gap stops the
        // walk before the next hand-over.
        if (env.closing && env.closing()) return;
        if (!m.m_strPortrait.empty() && env.ensureSenderPortrait) env.ensureSenderPortrait(m);
        if (m.m_nType == kCrowdAttended && m.m_strCrowdPortrait.size() > 2 && env.ensureCrowdPortrait)
            env.ensureCrowdPortrait(m);
        const bool contact = env.isContact && env.isContact(m.m_n64SenderID);
        if (env.handOver) env.handOver(m, DecideOfflineHandOver(m.m_nType, contact));
        if (env.sleep) env.sleep(kOfflineNoticeGapMs);
    }
}

bool IsOfflineKindShown(uint8_t type) {
    switch (type) {
    case 2: case 13: case 14: case 33: case 34: case 36: return true;
    default: return false;
    }
}

model::MessageRecord BuildOfflineMessageRecord(const StrangerMsg& m) {
    // The session's history key check, or the history file would skip it.
    model::MessageRecord r = net::InitMessageRecord();
    r.m_byType = m.m_nType;
    r.m_n64SenderID = m.m_n64SenderID;
    r.m_n64CrowdID = m.m_n64CrowdID;
    r.m_n64Time = m.m_n64PostTime;
    r.m_nFlag = 1;
    const std::string text = util::StringToCp936(m.m_strMessage);
    // Cut on a character boundary; the last byte of the field stays zero.
    const size_t n = util::GbkCutLength(text, model::MessageRecord::kPayloadMax);
    // n is at most kPayloadMax, which bounds the copy into the fixed payload.
    std::memcpy(r.m_abyPayload.data(), text.data(), n);
    return r;
}

}  // namespace mainwnd
