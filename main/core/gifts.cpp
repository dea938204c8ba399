/*
 * Works out online time, medals and the route of a gift notice, and formats the results as string
 * arguments for the page's dialogs. The accumulated online seconds feed ComputeMedals, whose
 * result ShowMedalsArgs flattens. For a sent gift, ChooseGiftRoad picks the road and
 * GiftStrangerRequest builds the request for the stranger one. Nothing is kept between calls; the
 * caller owns the counters.
 */
#include "main/core/gifts.h"

#include <json/value.h>

#include "main/core/crowd_join.h"
#include "model/profile_dictionary.h"
#include "net/wire.h"
#include "util/json.h"

namespace mainwnd {

void AccumulateOnlineTime(int64_t now, int64_t& onlineSeconds, int64_t& lastTick) {
    if (now > lastTick) onlineSeconds += now - lastTick;
    // The tick moves even when the clock went back, so counting resumes from the new time. From
    // tick 1000, a now of 940 adds nothing, and a later 1000 adds 60.
    lastTick = now;
}

MedalArgs ComputeMedals(int64_t onlineSeconds, int64_t serverNow, int64_t paidMemberValidTs) {
    MedalArgs m;
    model::GetProfileDictionary().FindMemberLevel(onlineSeconds, m.level, m.type, m.tip);
    // The comparison is strict: at the very second of paidMemberValidTs the level is already 0.
    m.memberLevel = serverNow < paidMemberValidTs ? 1 : 0;
    return m;
}

std::vector<std::string> ShowMedalsArgs(const MedalArgs& m) {
    return {std::to_string(m.level), std::to_string(m.type), m.tip, std::to_string(m.memberLevel)};
}

std::vector<std::string> StarApplyArgs(int32_t coins, int64_t starValidTs, int64_t serverNow) {
    return {std::to_string(coins), std::to_string(starValidTs), std::to_string(serverNow)};
}

std::vector<std::string> SendGiftsArgs(int32_t coins, int64_t receiverId) {
    return {std::to_string(coins), std::to_string(receiverId)};
}

std::vector<std::string> GiftsBoxArgs(int64_t serverNow, const std::string& giftsJson, bool promptNewGift) {
    return {std::to_string(serverNow), giftsJson, promptNewGift ? "1" : "0"};
}

bool IsGiftSender(const std::string& giftsJson, int64_t userId) {
    Json::Value list;
    // A user id of zero or less is refused before the list is even parsed, so it matches no
    // record.
    if (userId <= 0 || !util::ParseJson(giftsJson, list) || !list.isArray()) return false;
    for (const Json::Value& r : list)
        if (r.isObject() && util::JsonToInt64(r["contact_id"]) == userId) return true;
    return false;
}

GiftRoad ChooseGiftRoad(int32_t giftsCount, bool pageLoaded, bool receiverIsContact) {
    // These conditions win over the contact test, so a count of 0 gives None for a contact too.
    if (!pageLoaded || giftsCount <= 0) return GiftRoad::None;
    return receiverIsContact ? GiftRoad::Contact : GiftRoad::Stranger;
}

std::optional<net::StrangerRequest> GiftStrangerRequest(int64_t receiverId, const std::string& receiverJson,
                                                        int32_t giftsCount, const std::string& gifts) {
    auto req = CrowdStrangerRequest(net::TYPE_GIFTSNOTIFY, receiverJson);
    // The service's answer names the receiver; a JSON about somebody else
    // must not carry the notice to them.
    if (!req || req->targetId != receiverId) return std::nullopt;
    // The count text of the gift notice (chat::FormatCountText).
    req->text = std::to_string(giftsCount) + "#" + gifts;
    return req;
}

}  // namespace mainwnd
