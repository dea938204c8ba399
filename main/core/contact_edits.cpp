/*
 * Edits the user's own groups, the default group, the blacklist and the per-contact flags, and
 * reads the JSON that comes with contact and search actions. The functions that change the lists
 * assert the UI thread. The group edits finish their change first and then hand the reporter a
 * GroupsReport, which carries all groups as JSON, so it has to be built after the change. Single
 * flags go through ChangeContact, which finds the record and changes it under one lock. The
 * parsing functions return values or fill an output and leave the shared lists alone.
 */
#include "main/core/contact_edits.h"

#include <algorithm>
#include <mutex>

#include <json/value.h>

#include "main/core/login_reply.h"
#include "model/comm_data.h"
#include "model/contact_groups.h"
#include "model/record_lists.h"
#include "platform/message_queue.h"
#include "util/json.h"

namespace mainwnd {

using Guard = std::lock_guard<platform::RecursiveLock>;
using model::Lists;

namespace {

bool Holds(const std::vector<int64_t>& ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The caller must hold g_csGlobal. The pointer leads into g_vecContactGroups and is lost once that
// vector grows or is sorted.
model::ContactGroup* FindOwnGroup(int32_t groupId) {
    for (auto& g : Lists().g_vecContactGroups)
        if (g.m_nGroupID == groupId) return &g;
    return nullptr;
}

// An empty reporter is allowed; then the report is not even built.
void Report(const GroupsReporter& reporter, int32_t groupId, GroupChangeType type,
            const std::vector<int64_t>& ids) {
    if (reporter) reporter(MakeGroupsReport(groupId, type, ids));
}

// An id of the members array: a number or a decimal text.
std::optional<int64_t> MemberId(const Json::Value& v) {
    if (v.isIntegral()) return v.asInt64();
    if (v.isString()) {
        const std::string s = v.asString();
        // Eighteen digits always fit int64_t, so stoll cannot overflow. Signs and blanks are
        // refused: "42" gives 42, while "-5" and "" give nothing.
        if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), ::isdigit)) return std::nullopt;
        return std::stoll(s);
    }
    return std::nullopt;
}

}  // namespace

// {12, 7} gives "12,7"; an empty list gives an empty text with no comma to remove.
std::string JoinContactIds(const std::vector<int64_t>& ids) {
    std::string text;
    for (int64_t id : ids) text += std::to_string(id) + ",";
    if (!text.empty()) text.pop_back();
    return text;
}

GroupsReport MakeGroupsReport(int32_t groupId, GroupChangeType type, const std::vector<int64_t>& ids) {
    return {JoinContactIds(ids), groupId, model::GroupsToJson(), type};
}

void MoveContactToGroup(int64_t id, int32_t groupId, bool report, const GroupsReporter& reporter) {
    platform::AssertOnUiThread();
    {
        Guard lock(model::g_csGlobal);
        // Taken out before it is filed again, so moving a contact to the group it is already in
        // does not list it twice.
        model::RemoveIdFromGroups(id);
        if (auto* g = FindOwnGroup(groupId)) {
            g->m_vecMemberIds.push_back(id);
        } else {
            // The group went meanwhile: the friends keep the contact visible.
            Lists().g_vecDefaultGroupIds.push_back(id);
            // The report below must name the group the contact really landed in, not the one asked
            // for.
            groupId = model::kDefaultGroupID;
        }
    }
    model::RefreshContactGroupIds();
    if (report) Report(reporter, groupId, CONTACT_MOVED, {id});
}

void MoveContactToDefaultGroup(int64_t id, const GroupsReporter& reporter) {
    platform::AssertOnUiThread();
    {
        Guard lock(model::g_csGlobal);
        model::RemoveIdFromGroups(id);
        Lists().g_vecDefaultGroupIds.push_back(id);
    }
    model::RefreshContactGroupIds();
    Report(reporter, model::kDefaultGroupID, CONTACT_MOVED, {id});
}

BlacklistOutcome MoveContactToBlacklist(int64_t id, const GroupsReporter& reporter) {
    platform::AssertOnUiThread();
    BlacklistOutcome out;
    {
        Guard lock(model::g_csGlobal);
        // A contact already on the list leaves m_bChanged false, and nothing is reported.
        if (Holds(Lists().g_vecBlacklistIds, id)) return out;
        model::RemoveIdFromGroups(id);
        auto& black = Lists().g_vecBlacklistIds;
        black.push_back(id);
        // New entries go to the back, so the front is the longest standing one. It is only named
        // to the caller here; the list itself is not shortened.
        if (black.size() > BLACKLIST_MAX) out.m_n64DroppedID = black.front();
        out.m_bChanged = true;
    }
    // Reported in both cases, or the service would not know the new entry
    // at the next login.
    Report(reporter, model::kBlacklistGroupID, CONTACT_MOVED, {id});
    model::RefreshContactGroupIds();
    return out;
}

// An id that names no own group, such as the default group's, changes no flags, but the report
// still goes out.
void ConfigGroup(int32_t hideTo, int32_t screenTo, int32_t groupId, const GroupsReporter& reporter) {
    platform::AssertOnUiThread();
    {
        Guard lock(model::g_csGlobal);
        if (auto* g = FindOwnGroup(groupId)) {
            g->m_bHideTo = hideTo;
            g->m_bScreenTo = screenTo;
        }
    }
    Report(reporter, groupId, GROUPS_CHANGED, {});
}

// Takes the lowest free id: with 0, 1 and 3 in use the new group gets 2. When all ids are taken it
// returns nothing, and neither the list nor the service sees a change.
std::optional<int32_t> CreateGroup(const std::string& name, const GroupsReporter& reporter) {
    platform::AssertOnUiThread();
    int32_t id = 0;
    {
        Guard lock(model::g_csGlobal);
        auto& groups = Lists().g_vecContactGroups;
        while (id < kMaxOwnGroups && FindOwnGroup(id)) ++id;
        // The contact menu uses command 4100 plus the group id, and 4199 is already the move to
        // the friends. Ids must therefore stay below 99, which limits how far kMaxOwnGroups can be
        // raised.
        if (id == kMaxOwnGroups) return std::nullopt;
        model::ContactGroup g;
        g.m_nGroupID = id;
        g.m_strGroupName = name;
        groups.push_back(g);
        // Moves the groups within the vector, so a group is found by its id, never by its
        // position. Groups that compare equal keep their order.
        std::stable_sort(groups.begin(), groups.end(), CompareGroupNames);
    }
    Report(reporter, id, GROUPS_CHANGED, {});
    return id;
}

void RenameGroup(const std::string& name, int32_t groupId, const GroupsReporter& reporter) {
    platform::AssertOnUiThread();
    model::RenameContactGroup(name, groupId);
    {
        Guard lock(model::g_csGlobal);
        auto& groups = Lists().g_vecContactGroups;
        // The list is kept sorted by CompareGroupNames, and a new name can change the group's
        // place.
        std::stable_sort(groups.begin(), groups.end(), CompareGroupNames);
    }
    Report(reporter, groupId, GROUPS_CHANGED, {});
}

bool SetGroupMembers(const std::string& membersJson, int32_t groupId, const GroupsReporter& reporter) {
    platform::AssertOnUiThread();
    // Parse first: a bad text must not empty the group here or at the service.
    Json::Value root;
    if (!util::ParseJson(membersJson, root) || !root.isArray()) return false;
    std::vector<int64_t> ids;
    for (const auto& v : root) {
        const auto id = MemberId(v);
        // One bad entry rejects the whole list while the group is still untouched.
        if (!id) return false;
        ids.push_back(*id);
    }
    // An empty array is valid and leaves the group without members.
    model::EmptyContactGroup(groupId);
    // Moved without single reports; the one report below carries the whole member list.
    for (int64_t id : ids) MoveContactToGroup(id, groupId, false, reporter);
    Report(reporter, groupId, GROUP_MEMBERS_SET, ids);
    return true;
}

void DeleteGroup(int32_t groupId, const GroupsReporter& reporter) {
    platform::AssertOnUiThread();
    model::DeleteContactGroup(groupId);
    model::RefreshContactGroupIds();
    Report(reporter, groupId, GROUP_DELETED, {});
}

// The reply is an object keyed by user id. Entries whose key is not a positive decimal number, or
// whose value is not an object, are skipped and the others kept. A text that does not parse gives
// an empty list, the same as a reply without usable entries.
std::vector<model::ContactRecord> ParseAddContactsReply(const std::string& json) {
    std::vector<model::ContactRecord> out;
    Json::Value root;
    if (!util::ParseJson(json, root) || !root.isObject()) return out;
    for (const auto& name : root.getMemberNames()) {
        const auto id = MemberId(Json::Value(name));
        const Json::Value& e = root[name];
        if (!id || *id <= 0 || !e.isObject()) continue;
        Json::Value withId = e;
        // The id stands only in the key, so it is put into a copy of the entry for ParseCommData
        // to read.
        withId["user_id"] = Json::Int64(*id);
        model::ContactRecord r = model::ParseCommData(util::JsonToStyledText(withId));
        r.m_strStatusInfo = util::JsonToString(e["palvo_status_info"]);
        r.m_bAwaitingHeartbeat = 1;  // no message task before its first heartbeat
        out.push_back(std::move(r));
    }
    return out;
}

// Returns the group the contact was filed in, which is the default group when groupId names no own
// group. Unlike MoveContactToGroup it does not take the id out of other groups, refresh the group
// ids or report. Filing the same id twice in a group has no further effect.
int32_t FileAddedContact(int64_t id, int32_t groupId) {
    platform::AssertOnUiThread();
    Guard lock(model::g_csGlobal);
    if (auto* g = FindOwnGroup(groupId)) {
        if (!Holds(g->m_vecMemberIds, id)) g->m_vecMemberIds.push_back(id);
        return groupId;
    }
    if (!Holds(Lists().g_vecDefaultGroupIds, id)) Lists().g_vecDefaultGroupIds.push_back(id);
    return model::kDefaultGroupID;
}

void InsertAddedContact(const model::ContactRecord& record) {
    platform::AssertOnUiThread();
    Guard lock(model::g_csGlobal);
    // An older record of the same contact goes first, so the list holds one per id. The record
    // passed in must not be an element of g_vecContacts, as it would be removed before the insert
    // reads it.
    model::RemoveContact(record.m_n64ContactID);
    auto& contacts = Lists().g_vecContacts;
    contacts.insert(contacts.begin(), record);
}

// A JSON null counts as no conditions and succeeds. On failure out keeps its former values, since
// it is assigned only at the end.
bool ReadSearchConditions(const std::string& json, model::SearchConditions& out) {
    Json::Value root;
    if (!util::ParseJson(json, root) || !(root.isObject() || root.isNull())) return false;
    model::SearchConditions c;
    if (root.isObject()) {
        struct Key { const char* name; int32_t model::SearchConditions::*field; };
        // Each row ties a JSON key to the field it fills, so another int condition needs one more
        // row and no further code.
        static const Key keys[] = {
            {"gender", &model::SearchConditions::gender}, {"married", &model::SearchConditions::married},
            {"agemin", &model::SearchConditions::agemin}, {"agemax", &model::SearchConditions::agemax},
            {"area", &model::SearchConditions::area}, {"city", &model::SearchConditions::city},
            {"education", &model::SearchConditions::education}, {"salary", &model::SearchConditions::salary},
            {"heightmin", &model::SearchConditions::heightmin}, {"heightmax", &model::SearchConditions::heightmax},
            {"weightmin", &model::SearchConditions::weightmin}, {"weightmax", &model::SearchConditions::weightmax},
            {"portrait", &model::SearchConditions::portrait}, {"native", &model::SearchConditions::native},
            {"nation", &model::SearchConditions::nation}, {"shengxiao", &model::SearchConditions::shengxiao},
            {"constellation", &model::SearchConditions::constellation},
            {"bloodtype", &model::SearchConditions::bloodtype}, {"belief", &model::SearchConditions::belief},
            {"form", &model::SearchConditions::form}, {"child", &model::SearchConditions::child},
            {"house", &model::SearchConditions::house}, {"car", &model::SearchConditions::car},
            {"brothers", &model::SearchConditions::brothers}, {"career", &model::SearchConditions::career},
            {"unit", &model::SearchConditions::unit}, {"languages", &model::SearchConditions::languages},
            {"smoking", &model::SearchConditions::smoking}, {"drinking", &model::SearchConditions::drinking},
        };
        for (const auto& k : keys) c.*k.field = util::JsonToInt(root[k.name]);
    }
    // The ages are kept 14 above the page's choice, so "不限" (0) is kept as 14.
    c.agemin += model::kSearchAgeBase;
    // A choice of 4 on the page is thus kept as 18. Code that hands the values back to the page
    // has to take the base off again.
    c.agemax += model::kSearchAgeBase;
    out = c;
    return true;
}

// For CFM_DELETE_GROUP and the name abc the text is 您要删除组"abc"，是否确认？. A kind outside the cases
// gives an empty text.
std::string GlobalCfmText(GlobalCfmKind kind, const std::string& name) {
    const std::string quoted = "\"" + name + "\"，是否确认？";
    switch (kind) {
    case CFM_QUIT_WITHOUT_BASEINFO: return "您尚未完成基本资料设置，是否确认退出？";
    case CFM_DELETE_ACCOUNT:
    case CFM_DELETE_CONTACT: return "您要删除" + quoted;
    case CFM_DELETE_GROUP: return "您要删除组" + quoted;
    case CFM_DISMISS_CROWD: return "您要解散群" + quoted;
    case CFM_QUIT_CROWD: return "您要退出群" + quoted;
    }
    return {};
}

// Six to eleven ASCII digits: "123456" passes, "12345" and "12345a" do not. Eleven digits can
// exceed 32 bits, so the id has to be converted to int64_t.
bool IsDeletableAccountId(const std::string& idText) {
    return idText.size() >= 6 && idText.size() <= 11 &&
           std::all_of(idText.begin(), idText.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace mainwnd

namespace mainwnd {

namespace {

// Runs fn on the record while g_csGlobal is held, so fn should stay short and must not keep the
// reference. No value means the contact is unknown, which differs from a returned 0, the flag now
// being off.
template <class Fn>
std::optional<int32_t> ChangeContact(int64_t id, Fn&& fn) {
    std::lock_guard lock(model::g_csGlobal);
    model::ContactRecord* c = model::FindContact(id);
    if (!c) return std::nullopt;
    return fn(*c);
}

}  // namespace

// Hiding and showing exclude each other. From hide 0 and show 1 a call gives hide 1 and show 0;
// the next call leaves both at 0.
std::optional<int32_t> ToggleHideToPeer(int64_t id) {
    platform::AssertOnUiThread();
    return ChangeContact(id, [](model::ContactRecord& c) {
        c.m_bHideToPeer = c.m_bHideToPeer == 0 ? 1 : 0;
        c.m_bShowToPeer = 0;
        return c.m_bHideToPeer;
    });
}

std::optional<int32_t> ToggleShowToPeer(int64_t id) {
    platform::AssertOnUiThread();
    return ChangeContact(id, [](model::ContactRecord& c) {
        c.m_bHideToPeer = 0;
        // The mirror of ToggleHideToPeer: a hidden contact becomes a shown one in a single call.
        c.m_bShowToPeer = c.m_bShowToPeer == 0 ? 1 : 0;
        return c.m_bShowToPeer;
    });
}

std::optional<int32_t> ToggleScreenToPeer(int64_t id) {
    platform::AssertOnUiThread();
    return ChangeContact(id, [](model::ContactRecord& c) {
        c.m_bScreenToPeer = c.m_bScreenToPeer == 0 ? 1 : 0;
        return c.m_bScreenToPeer;
    });
}

std::optional<int32_t> ToggleCareOnline(int64_t id) {
    platform::AssertOnUiThread();
    return ChangeContact(id, [](model::ContactRecord& c) {
        c.m_bCareOnline = c.m_bCareOnline == 0 ? 1 : 0;
        // A contact that is online right now counts as announced already. Otherwise its next
        // heartbeat would make ApplyAddressUpdate announce it as just come online.
        if (c.m_enumOnlineStatus == model::ONLINE) c.m_bOnlineNotified = 1;
        return c.m_bCareOnline;
    });
}

}  // namespace mainwnd

namespace mainwnd {

// Falls back to the id when there is no nickname, and to an empty text when the id is not positive
// either.
std::string MemoEditName(const model::ContactRecord& c) {
    if (!c.m_strNickname.empty()) return c.m_strNickname;
    return c.m_n64ContactID > 0 ? std::to_string(c.m_n64ContactID) : std::string();
}

// Own groups are searched before the friends. A contact in neither, for example one only on the
// blacklist, gives no value.
std::optional<int32_t> DesktopListOfContact(int64_t id) {
    std::lock_guard lock(model::g_csGlobal);
    for (const model::ContactGroup& g : model::Lists().g_vecContactGroups)
        if (std::find(g.m_vecMemberIds.begin(), g.m_vecMemberIds.end(), id) != g.m_vecMemberIds.end()) return g.m_nGroupID;
    const auto& friends = model::Lists().g_vecDefaultGroupIds;
    if (std::find(friends.begin(), friends.end(), id) != friends.end()) return model::kDefaultGroupID;
    return std::nullopt;
}

}  // namespace mainwnd
