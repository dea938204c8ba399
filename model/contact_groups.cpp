/*
 * Keeps track of which group each contact belongs to, and builds the JSON texts for the group list
 * and the contact search. Membership is held twice: as ids in each group's member list, the
 * default list and the blacklist, and as m_nGroupID in the contact itself. FileIdInGroup and
 * RemoveIdFromGroups change only the id lists, so RefreshContactGroupIds has to run afterwards to
 * bring the contacts into step. g_csGlobal is recursive, which lets these functions call one
 * another, or be called, with the lock already held.
 */
#include "model/contact_groups.h"

#include <algorithm>
#include <mutex>

#include <json/value.h>

#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "util/json.h"
#include "util/text.h"

namespace model {

using Guard = std::lock_guard<platform::RecursiveLock>;

namespace {

bool Holds(const std::vector<int64_t>& ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void AddOnce(std::vector<int64_t>& ids, int64_t id) {
    if (!Holds(ids, id))
        ids.push_back(id);
}

void RemoveFirst(std::vector<int64_t>& ids, int64_t id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it != ids.end())
        ids.erase(it);
}

// The pointer leads into the shared vector: use it only under g_csGlobal and not after groups have
// been added or erased.
ContactGroup* FindGroup(int32_t groupId) {
    for (ContactGroup& g : Lists().g_vecContactGroups)
        if (g.m_nGroupID == groupId)
            return &g;
    return nullptr;
}

// Picks the contacts by their m_nGroupID, not by the member list, so that field must be current.
// Ids in the member list without such a contact are dropped by the clear() and not put in the
// default list.
void MoveMembersToDefault(ContactGroup& group) {
    for (ContactRecord& c : Lists().g_vecContacts) {
        if (c.m_nGroupID != group.m_nGroupID)
            continue;
        c.m_nGroupID = kDefaultGroupID;
        AddOnce(Lists().g_vecDefaultGroupIds, c.m_n64ContactID);
    }
    group.m_vecMemberIds.clear();
}

}  // namespace

int32_t PageOnlineStatus(const ContactRecord& c) { return c.m_bOnline ? c.m_enumOnlineStatus : OFFLINE; }

// Goes by PageOnlineStatus, so a contact with BUSY chosen but m_bOnline 0 gets the offline class;
// any unlisted status number does too.
const char* PageStatusClass(const ContactRecord& c) {
    switch (PageOnlineStatus(c)) {
    case ONLINE: return "online_status_online";
    case BUSY: return "online_status_busy";
    case LEAVE: return "online_status_leave";
    default: return "online_status_offline";
    }
}

// The order of the searches decides when an id is in several lists: one held by own group 3 and by
// the blacklist gives 3.
int32_t GetGroupOfId(int64_t contactId) {
    Guard lock(g_csGlobal);
    for (const ContactGroup& g : Lists().g_vecContactGroups)
        if (Holds(g.m_vecMemberIds, contactId))
            return g.m_nGroupID;
    if (Holds(Lists().g_vecDefaultGroupIds, contactId))
        return kDefaultGroupID;
    if (Holds(Lists().g_vecBlacklistIds, contactId))
        return kBlacklistGroupID;
    // An id in no list is reported as default but not added there, so IsInDefaultGroup still says
    // false for it.
    return kDefaultGroupID;
}

void RefreshContactGroupIds() {
    Guard lock(g_csGlobal);
    for (ContactRecord& c : Lists().g_vecContacts)
        c.m_nGroupID = GetGroupOfId(c.m_n64ContactID);
}

// Only adds: an id filed under group 1 and later under 2 stays in both, and GetGroupOfId then
// reports whichever group comes first in the vector. Call RemoveIdFromGroups first to move an id.
int32_t FileIdInGroup(int64_t contactId, int32_t groupId) {
    Guard lock(g_csGlobal);
    if (ContactGroup* g = FindGroup(groupId)) {
        AddOnce(g->m_vecMemberIds, contactId);
        return groupId;
    }
    // A repeated blacklist entry falls through to the default group.
    if (groupId == kBlacklistGroupID && !Holds(Lists().g_vecBlacklistIds, contactId)) {
        Lists().g_vecBlacklistIds.push_back(contactId);
        return kBlacklistGroupID;
    }
    // Also reached for a group id that no longer exists: 5 without a group 5 is filed under 8, and
    // the caller learns this from the result.
    AddOnce(Lists().g_vecDefaultGroupIds, contactId);
    return kDefaultGroupID;
}

bool IsInDefaultGroup(int64_t contactId) {
    Guard lock(g_csGlobal);
    return Holds(Lists().g_vecDefaultGroupIds, contactId);
}

std::string GetGroupName(int32_t groupId) {
    Guard lock(g_csGlobal);
    const ContactGroup* g = FindGroup(groupId);
    return g ? g->m_strGroupName : std::string();
}

ContactGroup GetGroupCopy(int32_t groupId) {
    Guard lock(g_csGlobal);
    const ContactGroup* g = FindGroup(groupId);
    return g ? *g : ContactGroup();
}

// Takes no lock and resets the object it is given, so a caller passing an entry of the shared list
// must hold g_csGlobal itself.
void ReleaseContactGroup(ContactGroup& group) { group = ContactGroup(); }

bool IsGroupNameFree(const std::string& name, int32_t leaveOut) {
    Guard lock(g_csGlobal);
    for (const ContactGroup& g : Lists().g_vecContactGroups) {
        // Only ids 0 to 7 compete for names. Leaving out the group being renamed lets it keep its
        // present name.
        if (g.m_nGroupID < 0 || g.m_nGroupID > 7 || g.m_nGroupID == leaveOut)
            continue;
        if (g.m_strGroupName == name)
            return false;
    }
    return true;
}

// Does not check the name. To keep it unique, hold g_csGlobal across IsGroupNameFree and this
// call, or another thread may take the name in between.
void RenameContactGroup(const std::string& name, int32_t groupId) {
    Guard lock(g_csGlobal);
    if (ContactGroup* g = FindGroup(groupId))
        g->m_strGroupName = name;
}

void EmptyContactGroup(int32_t groupId) {
    Guard lock(g_csGlobal);
    if (ContactGroup* g = FindGroup(groupId))
        MoveMembersToDefault(*g);
}

void DeleteContactGroup(int32_t groupId) {
    Guard lock(g_csGlobal);
    ContactGroup* g = FindGroup(groupId);
    if (!g)
        return;
    // Has to precede the erase, after which g no longer points to this group.
    MoveMembersToDefault(*g);
    // Pointer difference gives the index: for the third group g - data() is 2, so begin() + 2 is
    // erased.
    Lists().g_vecContactGroups.erase(Lists().g_vecContactGroups.begin() + (g - Lists().g_vecContactGroups.data()));
}

void RemoveIdFromGroups(int64_t contactId) {
    Guard lock(g_csGlobal);
    for (ContactGroup& g : Lists().g_vecContactGroups)
        RemoveFirst(g.m_vecMemberIds, contactId);
    RemoveFirst(Lists().g_vecDefaultGroupIds, contactId);
    RemoveFirst(Lists().g_vecBlacklistIds, contactId);
}

std::string GroupsToJson() {
    Json::Value root(Json::objectValue);
    {
        Guard lock(g_csGlobal);
        for (const ContactGroup& g : Lists().g_vecContactGroups) {
            Json::Value v(Json::arrayValue);
            v.append(g.m_nGroupID);
            v.append(g.m_bHideTo);
            v.append(g.m_bScreenTo);
            // The name is the key, so of two groups with the same name only the later one would
            // appear.
            root[g.m_strGroupName] = v;
        }
    }
    return root.empty() ? std::string() : util::JsonToStyledText(root);
}

std::string SearchContacts(const std::string& text) {
    if (text.empty())
        return std::string();
    Json::Value list(Json::arrayValue);
    {
        // The portrait probes run under the lock, as the other page lists do.
        Guard lock(g_csGlobal);
        for (const ContactRecord& c : Lists().g_vecContacts) {
            const std::string name = GetNicknameOrId(c);
            // A plain, case-sensitive byte search. A contact without a nickname is matched by its
            // id text: "002" finds 10023.
            if (name.find(text) == std::string::npos)
                continue;
            Json::Value o(Json::objectValue);
            o["m_n64ContactID"] = Json::Int64(c.m_n64ContactID);
            o["m_strNickname"] = name;
            o["m_bPortraitSetted"] = c.m_bPortraitSetted;
            o["m_strPortraitFile"] = GetPortraitFileToShow(c.m_n64ContactID);
            o["online_status_class"] = PageStatusClass(c);
            o["m_bHideToPeer"] = c.m_bHideToPeer;
            o["m_bShowToPeer"] = c.m_bShowToPeer;
            o["m_bScreenToPeer"] = c.m_bScreenToPeer;
            list.append(o);
            // Checked after the append, so the twelfth match is still included; later contacts are
            // not looked at.
            if (list.size() == 12)
                break;
        }
    }
    return list.empty() ? std::string() : util::JsonToStyledText(list);
}

}  // namespace model
