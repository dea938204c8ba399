#pragma once
// Joining a crowd by application: the application (type 33) to the owner,
// the owner's acceptance (type 34) to the applicant, and the check that an
// acceptance is real before the crowd becomes one of the user's. Display-free.

#include <cstdint>
#include <optional>
#include <string>

#include "model/crowd_record.h"
#include "net/stranger_msg.h"

namespace mainwnd {

// A message of `type` to the user that the comm-data JSON describes
// ("user_id", the "palvo_*" addresses, ports, key and online flag); the crowd
// fields and the words are the caller's. nullopt when the text is no JSON
// object or names no user.
std::optional<net::StrangerRequest> CrowdStrangerRequest(uint8_t type, const std::string& commJson);

// Who a received acceptance claims: the crowd and its owner, and what the
// packet says of the crowd.
struct CrowdAcceptance {
    int64_t crowdId = 0;
    int64_t senderId = 0;
    std::string crowdName;
    std::string crowdPortrait;
};

// Anybody can send a type-34 packet, so the crowd joins the user's lists
// only when the service's crowd data confirm it: the reply names the sender
// as the crowd's owner and lists the user among its members. Returns the
// attended crowd's record (join announcement still to send), else nullopt.
std::optional<model::CrowdRecord> ConfirmCrowdAcceptance(const CrowdAcceptance& claim, const std::string& crowdData,
                                                         int64_t self);

// Whether an offline message of the crowd road is shown: an application (33)
// only for a crowd the user owns, an acceptance (34) only for a crowd the
// service's login data list as the user's; other types are not this road's.
bool IsOfflineCrowdMsgShown(uint8_t type, int64_t crowdId, bool ownsCrowd, bool knowsCrowd);

// A user's medal and member level as the page's JSON {"medal_level",
// "medal_type", "medal_tip", "member_level"}: the medal of the online time,
// member level 1 while `paidMember` holds.
std::string MedalsAndMemberLevelJson(int64_t onlineSeconds, bool paidMember);

}  // namespace mainwnd
