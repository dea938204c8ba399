// The main window's contact and group edits (menus, page dialogs, the
// add-contacts reply, the search conditions), without the window: each takes
// the lists of the data model and hands what must reach the web service to a
// reporter the window passes in. UI thread; the model functions lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/contact_record.h"
#include "model/globals.h"

namespace mainwnd {

inline constexpr size_t BLACKLIST_MAX = 24;
inline constexpr int32_t kMaxOwnGroups = 8;

enum GroupChangeType : int32_t {
    GROUPS_CHANGED = 0,     // created, renamed, flags set; no ids
    GROUP_DELETED = 1,
    GROUP_MEMBERS_SET = 2,
    CONTACT_MOVED = 3,      // one id into group 0..7, 8 or 9
};

// What the page posts to the web service's groups-changed operation.
struct GroupsReport {
    std::string m_strContactIds;  // "a,b,c"
    int32_t m_nGroupID = 0;
    std::string m_strGroupsJson;  // GroupsToJson
    int32_t m_nType = 0;
};
using GroupsReporter = std::function<void(const GroupsReport&)>;

// Decimal ids joined by "," (no trailing comma; "" for none).
std::string JoinContactIds(const std::vector<int64_t>& ids);
// The report of one change, with the groups as they are now.
GroupsReport MakeGroupsReport(int32_t groupId, GroupChangeType type, const std::vector<int64_t>& ids);

// Moves the id into own group `groupId`. An own group that no longer exists
// files the contact under the friends (group 8) rather than in no list.
void MoveContactToGroup(int64_t id, int32_t groupId, bool report, const GroupsReporter& reporter);
void MoveContactToDefaultGroup(int64_t id, const GroupsReporter& reporter);

struct BlacklistOutcome {
    bool m_bChanged = false;
    // The oldest entry pushed out of the full blacklist: the caller deletes
    // that contact (confirmation kind 4). 0 when none.
    int64_t m_n64DroppedID = 0;
};
// Nothing when the id is blacklisted already. Every new entry is reported,
// also the one that pushes the oldest out.
BlacklistOutcome MoveContactToBlacklist(int64_t id, const GroupsReporter& reporter);

void ConfigGroup(int32_t hideTo, int32_t screenTo, int32_t groupId, const GroupsReporter& reporter);

// The smallest free id 0..7, the group appended and the list sorted by name;
// nullopt (nothing changed, nothing reported) with eight groups.
std::optional<int32_t> CreateGroup(const std::string& name, const GroupsReporter& reporter);
void RenameGroup(const std::string& name, int32_t groupId, const GroupsReporter& reporter);
// The group's members become the ids of the JSON array (numbers or decimal
// texts). A text that is not an array changes nothing and reports nothing.
bool SetGroupMembers(const std::string& membersJson, int32_t groupId, const GroupsReporter& reporter);
// The group goes; its contacts return to the friends.
void DeleteGroup(int32_t groupId, const GroupsReporter& reporter);

// ---- The add-contacts reply ----

// The records of the reply, in the reply's member order; empty when it does
// not parse or is not an object. Every record awaits its first heartbeat.
std::vector<model::ContactRecord> ParseAddContactsReply(const std::string& json);
// Files an added contact: in the target own group once (a contact already
// there stays there only), else with the friends. Returns the group used.
int32_t FileAddedContact(int64_t id, int32_t groupId);
// Replaces an older record and puts the new one at the front.
void InsertAddedContact(const model::ContactRecord& record);

// ---- Search conditions ----

// Reads the 29 keys of the object the page returns (a missing key is 0, null
// zeroes all). False, conditions untouched, for any other text.
bool ReadSearchConditions(const std::string& json, model::SearchConditions& out);

// ---- Confirmation prompts ----

enum GlobalCfmKind : int32_t {
    CFM_QUIT_WITHOUT_BASEINFO = 1,
    CFM_DELETE_ACCOUNT = 2,
    CFM_DELETE_GROUP = 3,
    CFM_DELETE_CONTACT = 4,
    CFM_DISMISS_CROWD = 5,
    CFM_QUIT_CROWD = 6,
};
// The prompt text of a kind with the quoted name (kind 1 ignores it).
std::string GlobalCfmText(GlobalCfmKind kind, const std::string& name);

inline constexpr const char* kGroupLimitText = "已达最大数量，不能再创建新组。";
inline constexpr const char* kCrowdLimitText = "已达最大数量，不能再创建新群。";

// A remembered account id whose data may be deleted: 6 to 11 digits only.
bool IsDeletableAccountId(const std::string& idText);

}  // namespace mainwnd

namespace mainwnd {

// ---- Per-contact flags from the contact menu ----

// Each returns the new flag, nullopt (nothing changed) for an id that is no
// contact. Hiding and showing exclude each other: setting either clears the
// other, and hide-to-peer switched off leaves show-to-peer off.
std::optional<int32_t> ToggleHideToPeer(int64_t id);
std::optional<int32_t> ToggleShowToPeer(int64_t id);
std::optional<int32_t> ToggleScreenToPeer(int64_t id);
// Switching care-online on for a contact online now marks the notice as
// given, so the next one comes only after it went offline and back.
std::optional<int32_t> ToggleCareOnline(int64_t id);

// The name the memo dialog shows for a contact: its nickname, else its id in
// decimal, else (no such contact) nothing.
std::string MemoEditName(const model::ContactRecord& c);

}  // namespace mainwnd

namespace mainwnd {

// The list that shows a contact on the desktop: the first own group (in list
// order) that holds it, else the friends (kDefaultGroupID) when they hold it;
// nullopt for a blacklisted or unknown id.
std::optional<int32_t> DesktopListOfContact(int64_t id);

}  // namespace mainwnd
