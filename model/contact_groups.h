// Contact groups: the own groups 0..7, the default group 8 and the blacklist
// 9, and the contact search. Every operation takes g_csGlobal.
#pragma once

#include <cstdint>
#include <string>

#include "model/crowd_record.h"

namespace model {

// The first own group holding the id, else 8 (default list), else 9
// (blacklist), else 8.
int32_t GetGroupOfId(int64_t contactId);
// Every contact's m_nGroupID := GetGroupOfId of its id.
void RefreshContactGroupIds();
// Files the id under the group at login and returns the group used: an own
// group, 9 for the blacklist (also when the id is there already), else 8.
int32_t FileIdInGroup(int64_t contactId, int32_t groupId);
bool IsInDefaultGroup(int64_t contactId);
std::string GetGroupName(int32_t groupId);
// A copy; the empty group (id -1) when no group has the id.
ContactGroup GetGroupCopy(int32_t groupId);
void ReleaseContactGroup(ContactGroup& group);
// No own group other than `leaveOut` has exactly this name.
bool IsGroupNameFree(const std::string& name, int32_t leaveOut);
void RenameContactGroup(const std::string& name, int32_t groupId);
// Moves the group's contacts to the default group; the group stays.
void EmptyContactGroup(int32_t groupId);
// As EmptyContactGroup, then the group goes.
void DeleteContactGroup(int32_t groupId);
// Removes the first occurrence of the id from every group and both id lists.
void RemoveIdFromGroups(int64_t contactId);
// {"<name>": [id, hideTo, screenTo], ...}; "" without own groups.
std::string GroupsToJson();
// Up to 12 contacts whose nickname (or id text) contains the text; "" when
// the text is empty or nothing matches.
std::string SearchContacts(const std::string& text);

// The status a page item shows: offline unless the contact is online, then
// its chosen status (invisible shows as offline).
int32_t PageOnlineStatus(const ContactRecord& c);
const char* PageStatusClass(const ContactRecord& c);

}  // namespace model
