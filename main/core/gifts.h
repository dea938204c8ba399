#pragma once
// Coins, gifts, medals and the star period on the main window's side: the
// arguments of the main page's gift and star dialogs, the medal shown beside
// the own name, and where a sent gift's notice goes. Display-free; the
// controller (main/gifts_controller.h) calls the page with what these give.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/stranger_msg.h"

namespace mainwnd {

// Adds the time since `lastTick` to the online time and moves the tick to
// now; a clock that went back adds nothing.
void AccumulateOnlineTime(int64_t now, int64_t& onlineSeconds, int64_t& lastTick);

// The medal the online time has earned and the member level.
struct MedalArgs {
    int32_t level = 0;
    int32_t type = 0;  // 0 star, 1 diamond, 2 crown
    std::string tip;
    int32_t memberLevel = 0;  // 1 while the paid membership runs (server time), else 0
};
MedalArgs ComputeMedals(int64_t onlineSeconds, int64_t serverNow, int64_t paidMemberValidTs);
// fnShowMedals(level, medal_type, tip, member_level).
std::vector<std::string> ShowMedalsArgs(const MedalArgs& m);

// fnDlgStarApply(coin_cnt, cur_validdate, server_time).
std::vector<std::string> StarApplyArgs(int32_t coins, int64_t starValidTs, int64_t serverNow);
// fnDlgSendGifts(coin_cnt, contact_id).
std::vector<std::string> SendGiftsArgs(int32_t coins, int64_t receiverId);
// fnDlgGiftsBox(server_time, gifts_json, b_promptnewgift).
std::vector<std::string> GiftsBoxArgs(int64_t serverNow, const std::string& giftsJson, bool promptNewGift);

// Whether the gifts list (the page's format) holds a record from the user.
bool IsGiftSender(const std::string& giftsJson, int64_t userId);

// Which road a sent gift's notice takes: none for no gifts or without the
// page, the reliable message to a contact, the stranger road otherwise.
enum class GiftRoad { None, Contact, Stranger };
GiftRoad ChooseGiftRoad(int32_t giftsCount, bool pageLoaded, bool receiverIsContact);

// The stranger road's request for the receiver the comm-data JSON describes,
// with the text "<count>#<gifts>". nullopt when the JSON names no user or
// another user than `receiverId`.
std::optional<net::StrangerRequest> GiftStrangerRequest(int64_t receiverId, const std::string& receiverJson,
                                                        int32_t giftsCount, const std::string& gifts);

}  // namespace mainwnd
