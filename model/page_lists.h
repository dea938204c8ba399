// The contact and group lists of the conference page. Each answer is a styled
// JSON array, or "" when it would have no element.
#pragma once

#include <cstdint>
#include <string>

namespace model {

// [{"m_n64ContactID", "m_strNickname", "m_strPortraitFile"}, ...] of every
// contact; the nickname falls back to the id text, the portrait is the file
// on disk to show.
std::string AllContactsToJson();
// [{"id", "name", "members_cnt"}, ...] of the own groups.
std::string GroupsToPageJson();
// The contacts whose m_nGroupID is the id; "" when no own group has the id.
std::string GroupMembersToJson(int32_t groupId);

}  // namespace model
