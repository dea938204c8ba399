/*
 * Keeps the list of recent chat partners in the session, oldest first, and converts it to and from
 * JSON. Changes go through a search by id, which keeps one element per contact. The list is stored
 * as bare ids and times; the page form looks each id up again in the contact records, so it shows
 * their current data.
 */
#include "model/recent_contacts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <json/value.h>

#include "model/contact_groups.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "util/json.h"
#include "util/text.h"
#include "platform/message_queue.h"

namespace model {

namespace {

// The list has no lock of its own; the thread check runs on each access instead.
std::vector<RecentContact>& Recent() {
    platform::AssertOnUiThread();
    return Session().g_vecRecentContacts;
}

auto FindRecent(int64_t id) {
    return std::find_if(Recent().begin(), Recent().end(),
                        [&](const RecentContact& r) { return r.m_n64ContactID == id; });
}

}  // namespace

// Removing first keeps the id unique and makes the new element the last one, whatever its old
// place was.
void TouchRecentContact(int64_t contactId) {
    RemoveRecentContact(contactId);
    Recent().push_back(RecentContact{contactId, Now()});
}

void RemoveRecentContact(int64_t contactId) {
    auto it = FindRecent(contactId);
    if (it != Recent().end())
        Recent().erase(it);
}

void InsertRecentContact(const RecentContact& entry) {
    if (FindRecent(entry.m_n64ContactID) == Recent().end())
        Recent().push_back(entry);
}

void LoadRecentContacts(const std::string& json) {
    Json::Value root;
    if (!util::ParseJson(json, root) || !root.isArray())
        return;
    for (const Json::Value& e : root) {
        if (!e.isObject())
            continue;
        // Goes through the duplicate check, and the list is not cleared beforehand, so elements
        // already present win over loaded ones with the same id.
        InsertRecentContact(RecentContact{util::JsonToInt64(e["i"]), util::JsonToInt64(e["t"])});
    }
}

std::string RecentContactsToJson() {
    Json::Value list(Json::arrayValue);
    for (const RecentContact& r : Recent()) {
        Json::Value o(Json::objectValue);
        o["i"] = Json::Int64(r.m_n64ContactID);
        o["t"] = Json::Int64(r.m_n64Time);
        list.append(o);
    }
    return list.empty() ? std::string() : util::JsonToStyledText(list);
}

std::string RecentContactsForPage() {
    Json::Value list(Json::arrayValue);
    for (const RecentContact& r : Recent()) {
        const ContactRecord c = GetContactCopy(r.m_n64ContactID);
        // An id that is no longer a contact yields an empty record. It is left out of the page
        // only; its element stays in the list.
        if (!IsValidId(c.m_n64ContactID))
            continue;
        Json::Value o(Json::objectValue);
        o["m_n64ContactID"] = Json::Int64(c.m_n64ContactID);
        o["m_strNickname"] = GetNicknameOrId(c);
        o["m_strPortraitFile"] = GetPortraitFileToShow(c.m_n64ContactID);
        // The same status keys a contact list item carries.
        o["online_status_class"] = PageStatusClass(c);
        o["m_enumOnlineStatus"] = PageOnlineStatus(c);
        o["m_bHideToPeer"] = c.m_bHideToPeer;
        o["m_bShowToPeer"] = c.m_bShowToPeer;
        o["m_bScreenToPeer"] = c.m_bScreenToPeer;
        o["last_chattime"] = "上次时间 " + FormatHistoryTime(r.m_n64Time);
        list.append(o);
    }
    return list.empty() ? std::string() : util::JsonToStyledText(list);
}

std::string FormatHistoryTime(int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local {};
    if (!localtime_r(&t, &local))
        return std::string();
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03.
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return buf;
}

}  // namespace model
