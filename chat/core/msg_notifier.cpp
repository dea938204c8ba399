/*
 * Turns a received message into the nine strings handed to the notifier. BuildNotifierArgs first
 * filters by type, then takes name and tip from one of three sources: a mobile text, an offline
 * notice, or the live payload, whose layout depends on the type and on whether the sender is a
 * contact. The small readers above it pull fixed fields out of the payload without checking
 * bounds, so offsets and sizes must stay inside it.
 */
#include "chat/core/msg_notifier.h"

#include <cstring>

#include "chat/core/chat_payload.h"
#include "chat/core/gift_notice.h"
#include "chat/core/peer_dispatch.h"
#include "util/text.h"

namespace chat {

namespace {

// The packet's fields follow one another: the text takes bytes 8 to 263, the nickname 264 to 279
// and the crowd name 280 to 295. For types 33 and 34 the first 8 bytes hold the crowd id.
constexpr size_t kPacketText = 8, kPacketTextSize = 256;
constexpr size_t kPacketNick = 264, kPacketCrowdName = 280, kNameSize = 16;

std::string Field(const model::MessageRecord& r, size_t off, size_t size) {
    return util::Cp936ToString(reinterpret_cast<const char*>(r.m_abyPayload.data() + off), size);
}

int64_t I64(const model::MessageRecord& r, size_t off) {
    int64_t v = 0;
    // Copied rather than read through a cast pointer, so the offset need not be aligned.
    std::memcpy(&v, r.m_abyPayload.data() + off, 8);
    return v;
}

int32_t I32(const model::MessageRecord& r, size_t off) {
    int32_t v = 0;
    std::memcpy(&v, r.m_abyPayload.data() + off, 4);
    return v;
}

}  // namespace

bool IsNotifiedType(uint8_t t) {
    switch (t) {
    case 2: case 5: case 12: case 13: case 14: case 33: case 34: case 35: case 36: case 37: case 38: case 47:
    case 255: return true;
    default: return false;
    }
}

std::string GetMessagePreviewText(const model::MessageRecord& record) {
    // Other types and flagged records give an empty preview; the notifier arguments are still
    // built, just with an empty tip.
    if (record.m_nFlag != 0 || record.m_byType != TYPE_TEXT) return {};
    return ChatPreviewText(record.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
}

// The order of the nine strings is fixed: conference, crowd id, crowd name, sender id, name,
// portrait, type, tip, time. Both return statements must keep it. No value comes back for a type
// that is not notified or for a live crowd notice whose crowd is not known.
std::optional<std::vector<std::string>> BuildNotifierArgs(const model::MessageRecord& r, const NotifierEnv& env) {
    if (!IsNotifiedType(r.m_byType)) return std::nullopt;
    const uint8_t t = r.m_byType;
    std::string conf, crowdId, crowdName, name, tip, portrait = env.senderPortrait;
    if (t == TYPE_MOBTEXT && env.enableMob) {
        name = env.contactName;
        tip = util::Cp936ToString(reinterpret_cast<const char*>(r.m_abyPayload.data()), kMaxTextBytes);
    } else if (env.offline) {
        // Here the ids and names come from the notice, not from the record, and the crowd is not
        // checked against the known ones.
        const OfflineNotice& o = *env.offline;
        crowdId = std::to_string(o.crowdId);
        crowdName = o.crowdName;
        // Type 34 is presented under the crowd's name and portrait, the others under the sender's.
        name = t == 34 ? o.crowdName : o.nickname;
        if (t == 34 && env.portraitOf) portrait = env.portraitOf(o.crowdId);
        if (t == TYPE_TEXT)
            tip = util::Cp936ToString(reinterpret_cast<const char*>(r.m_abyPayload.data()), kMaxTextBytes);
        else if (t == 13 || t == 33)
            tip = o.message;
        return std::vector<std::string>{conf, crowdId, crowdName, std::to_string(o.senderId), name, portrait,
                                        std::to_string(t), tip, std::to_string(env.now)};
    } else {
        if (t == 13 || t == 14 || t == 33) {
            name = Field(r, kPacketNick, kNameSize);
            tip = Field(r, kPacketText, kPacketTextSize);
        } else if (t == 34) {
            name = Field(r, kPacketCrowdName, kNameSize);
            tip = Field(r, kPacketText, kPacketTextSize);
        } else if (t == TYPE_TEXT) {
            tip = GetMessagePreviewText(r);
        }
        if (env.senderIsContact) {
            // A name carried in the packet wins; the contact's name only fills a gap.
            if (name.empty()) name = env.contactName;
            if (t == 37 || t == 38) conf = std::to_string(I32(r, 32));
            // A contact's gift is the binary record, with the count at byte 180 after the text
            // field. The branch below handles the text form other senders use.
            if (t == 36) tip = std::to_string(I32(r, 180)) + kGiftSentence;
        } else if (t == 36) {
            name = Field(r, kPacketNick, kNameSize);
            tip = FormatGiftNotice(Field(r, kPacketText, kPacketTextSize));
        }
        if (!env.senderIsContact && name.empty()) name = env.memberName;
        if (t == 33 || t == 34) {
            const int64_t crowd = I64(r, 0);
            // An unset callback counts as an unknown crowd, so the notice is dropped.
            if (!env.isKnownCrowd || !env.isKnownCrowd(crowd)) return std::nullopt;
            crowdId = std::to_string(crowd);
            if (env.crowdNameOrNumber) crowdName = env.crowdNameOrNumber(crowd);
        }
        if (t == 34 && env.portraitOf) portrait = env.portraitOf(r.m_n64CrowdID);
    }
    return std::vector<std::string>{conf, crowdId, crowdName, std::to_string(r.m_n64SenderID), name, portrait,
                                    std::to_string(t), tip, std::to_string(env.now)};
}

bool MsgSoundLimiter::ShouldPlay(bool optionOn, int64_t now) {
    if (!optionOn) return false;
    const int64_t elapsed = now - m_n64Last;
    // Updated even when no sound is played, so close messages keep extending the silence: after a
    // call at 100, those at 104 and 108 stay quiet and one at 114 plays, being 6 later. With the
    // option off the time is left alone.
    m_n64Last = now;
    return elapsed > 5;
}

}  // namespace chat
