// The contact lists of the desktop: the friends (group 8), one own group and
// the blacklist, sorted and paged, as the JSON items the page draws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/contact_record.h"

namespace mainwnd {

inline constexpr int32_t kContactsPerPage = 6;
inline constexpr const char* kFriendsTitle = "好友";
inline constexpr const char* kBlacklistTitle = "黑名单";

// True when a goes before b: available, busy and away before invisible;
// then names (nickname, else id) lower-cased, names that read as a non-zero
// number after all others and equal among themselves, the rest by UTF-16
// code units.
bool CompareContacts(const model::ContactRecord& a, const model::ContactRecord& b);

// Sorts g_vecContacts in place with CompareContacts (caller holds g_csGlobal).
void SortContacts();

// One contact item of the page; portraitId names the portrait to show.
std::string OnlineStatusClass(const model::ContactRecord& c);

// A contact's status number as the page gets it: its own while online,
// else offline (1).
int32_t ShownOnlineStatus(const model::ContactRecord& c);

// fnUpdateDesktopContactStatus's arguments for a contact whose nickname
// changed: id, the nickname, and the contact's own status class and number
// (a new name says nothing of the contact going offline).
std::vector<std::string> DesktopNicknameArgs(const model::ContactRecord& c, const std::string& nickname);

// What fnShowContacts receives: items text ("" for no item), list page, title.
struct ContactListView {
    std::string m_strItems;
    int32_t m_nPage = 0;
    std::string m_strTitle;
};

// The own group `groupId`; nullopt when there is no such group. A target id
// other than 0 opens the page that holds it and leaves the order alone; 0
// sorts g_vecContacts first. Takes g_csGlobal.
std::optional<ContactListView> RenderGroup(int32_t groupId, int32_t page, int64_t targetId);
// The friends (the default group), the same way.
ContactListView RenderFriends(int32_t page, int64_t targetId);
// The blacklist, unsorted, first page.
ContactListView RenderBlacklist();

}  // namespace mainwnd
