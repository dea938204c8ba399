/*
 * Turns the shared contact records into the JSON text, list page and title that the page draws for
 * one own group, the friends or the blacklist. Groups and friends are held as ids only, so their
 * views walk g_vecContacts and pick out the matching records, which makes the order of that vector
 * the order on screen. A call without a target id therefore sorts the vector first, under the same
 * g_csGlobal lock that covers the listing. The blacklist view follows its own id list instead and
 * fetches each record by id.
 */
#include "main/core/contact_list.h"

#include <algorithm>
#include <mutex>
#include <numeric>

#include <json/json.h>

#include "main/core/login_reply.h"
#include "model/contact_groups.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "model/settings.h"
#include "util/json.h"
#include "util/text.h"

namespace mainwnd {

namespace {

// The sort criteria of one contact, in order of weight; both flags put false before true.
struct SortKey {
    bool offline;
    bool numeric;
    std::string name;  // lower-cased display name
};

SortKey KeyOf(const model::ContactRecord& c) {
    std::string name = c.m_strNickname.empty() ? util::Int64ToString(c.m_n64ContactID) : c.m_strNickname;
    name = LowerText(name);
    // A name that parses to 0, such as "0", counts as text and is sorted by its characters.
    const bool numeric = model::ParseLeadingInt64(name) != 0;
    // The flag follows the stored status and not m_bOnline, so a contact that ShownOnlineStatus
    // reports as offline can still sort before the invisible ones.
    return {c.m_enumOnlineStatus == model::OFFLINE, numeric, std::move(name)};
}

bool KeyLess(const SortKey& a, const SortKey& b) {
    // With a available and b invisible the flags differ and b.offline is true, so a goes first;
    // with the two swapped the result is false.
    if (a.offline != b.offline) return b.offline;
    if (a.numeric != b.numeric) return b.numeric;
    // Two numeric names compare false both ways and so count as equal, which keeps this the strict
    // weak ordering that std::sort requires.
    if (a.numeric) return false;
    return Utf16Less(a.name, b.name);
}

// The portrait id is passed separately so that RenderBlacklist can look the portrait up by the
// listed id, whatever record it got for it.
Json::Value ItemOf(const model::ContactRecord& c, int64_t portraitId) {
    Json::Value o(Json::objectValue);
    o["m_n64ContactID"] = Json::Int64(c.m_n64ContactID);
    o["m_strNickname"] = model::GetNicknameOrId(c);
    o["m_bPortraitSetted"] = c.m_bPortraitSetted;
    o["m_strPortraitFile"] = model::GetPortraitFileToShow(portraitId);
    o["online_status_class"] = OnlineStatusClass(c);
    o["m_enumOnlineStatus"] = ShownOnlineStatus(c);
    o["m_bHideToPeer"] = c.m_bHideToPeer;
    o["m_bShowToPeer"] = c.m_bShowToPeer;
    o["m_bScreenToPeer"] = c.m_bScreenToPeer;
    return o;
}

// An empty list becomes "" and not the text of an empty array, as ContactListView promises.
std::string ItemsText(const Json::Value& items) { return items.empty() ? std::string() : util::JsonToStyledText(items); }

// Lists the contacts (in g_vecContacts order) whose id is among `members`.
// Caller holds g_csGlobal.
Json::Value ListMembers(const std::vector<int64_t>& members, int64_t targetId, int32_t& page) {
    Json::Value items(Json::arrayValue);
    int32_t listed = 0;
    for (const model::ContactRecord& c : model::Lists().g_vecContacts) {
        for (int64_t id : members) {
            if (id != c.m_n64ContactID) continue;
            // `listed` still counts only the items before this one, so it is the target's
            // zero-based position: the 14th item gives 13 / 6 = 2, the third page. If the target
            // is not in the list, `page` keeps the caller's value. The items of all pages are
            // returned either way.
            if (targetId != 0 && targetId == id) page = listed / kContactsPerPage;
            items.append(ItemOf(c, c.m_n64ContactID));
            ++listed;
        }
    }
    return items;
}

}  // namespace

bool CompareContacts(const model::ContactRecord& a, const model::ContactRecord& b) { return KeyLess(KeyOf(a), KeyOf(b)); }

// Builds each key once instead of in every comparison, sorts indices by those keys and then moves
// each record once into its place. Pointers, references and iterators to records in g_vecContacts
// must not be kept across this call.
void SortContacts() {
    auto& list = model::Lists().g_vecContacts;
    std::vector<SortKey> keys;
    keys.reserve(list.size());
    for (const model::ContactRecord& c : list) keys.push_back(KeyOf(c));
    std::vector<size_t> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    // The indices refer to positions in the unsorted list, so the records may be moved only after
    // this sort is done.
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return KeyLess(keys[x], keys[y]); });
    std::vector<model::ContactRecord> sorted;
    sorted.reserve(list.size());
    for (size_t i : order) sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
}

int32_t ShownOnlineStatus(const model::ContactRecord& c) { return c.m_bOnline ? c.m_enumOnlineStatus : model::OFFLINE; }

std::vector<std::string> DesktopNicknameArgs(const model::ContactRecord& c, const std::string& nickname) {
    return {std::to_string(c.m_n64ContactID), nickname, OnlineStatusClass(c), std::to_string(ShownOnlineStatus(c))};
}

std::string OnlineStatusClass(const model::ContactRecord& c) {
    if (!c.m_bOnline) return "online_status_offline";
    switch (c.m_enumOnlineStatus) {
    case model::ONLINE: return "online_status_online";
    case model::BUSY: return "online_status_busy";
    case model::LEAVE: return "online_status_leave";
    default: return "online_status_offline";
    }
}

std::optional<ContactListView> RenderGroup(int32_t groupId, int32_t page, int64_t targetId) {
    std::lock_guard lock(model::g_csGlobal);
    // Runs before the group lookup, so the contacts are sorted even when the group turns out not
    // to exist.
    if (targetId == 0) SortContacts();
    const auto it = std::find_if(model::Lists().g_vecContactGroups.begin(), model::Lists().g_vecContactGroups.end(),
                                 [&](const model::ContactGroup& g) { return g.m_nGroupID == groupId; });
    if (it == model::Lists().g_vecContactGroups.end()) return std::nullopt;
    ContactListView v;
    v.m_nPage = page;
    v.m_strItems = ItemsText(ListMembers(it->m_vecMemberIds, targetId, v.m_nPage));
    v.m_strTitle = it->m_strGroupName;
    return v;
}

ContactListView RenderFriends(int32_t page, int64_t targetId) {
    std::lock_guard lock(model::g_csGlobal);
    if (targetId == 0) SortContacts();
    ContactListView v;
    v.m_nPage = page;
    v.m_strItems = ItemsText(ListMembers(model::Lists().g_vecDefaultGroupIds, targetId, v.m_nPage));
    v.m_strTitle = kFriendsTitle;
    return v;
}

ContactListView RenderBlacklist() {
    std::vector<int64_t> ids;
    {
        // The lock covers only the copy of the ids; the records are fetched one by one after it is
        // released, so they may be newer than the id list.
        std::lock_guard lock(model::g_csGlobal);
        ids = model::Lists().g_vecBlacklistIds;
    }
    Json::Value items(Json::arrayValue);
    for (int64_t id : ids) items.append(ItemOf(model::GetContactCopy(id), id));
    return {ItemsText(items), 0, kBlacklistTitle};
}

}  // namespace mainwnd
