/*
 * Turns the global contact and group lists into JSON text for a page. Each function fills a JSON
 * array while holding g_csGlobal and writes it out as text after releasing the lock, which keeps
 * the formatting out of the locked section. Contacts get the same object shape in both contact
 * lists.
 */
#include "model/page_lists.h"

#include <mutex>

#include <json/value.h>

#include "model/globals.h"
#include "model/portraits.h"
#include "util/json.h"

namespace model {

using Guard = std::lock_guard<platform::RecursiveLock>;

namespace {

// Called with g_csGlobal held, since it reads a live record. The portrait lookup may touch the
// disk for each contact.
Json::Value ContactObject(const ContactRecord& c) {
    Json::Value o(Json::objectValue);
    o["m_n64ContactID"] = Json::Int64(c.m_n64ContactID);
    o["m_strNickname"] = GetNicknameOrId(c);
    o["m_strPortraitFile"] = GetPortraitFileToShow(c.m_n64ContactID);
    return o;
}

std::string Written(const Json::Value& list) {
    // An empty array would otherwise be written as brackets, so it is turned into "" here for all
    // three lists.
    return list.empty() ? std::string() : util::JsonToStyledText(list);
}

}  // namespace

std::string AllContactsToJson() {
    Json::Value list(Json::arrayValue);
    {
        Guard lock(g_csGlobal);
        for (const ContactRecord& c : Lists().g_vecContacts)
            list.append(ContactObject(c));
    }
    return Written(list);
}

std::string GroupsToPageJson() {
    Json::Value list(Json::arrayValue);
    {
        Guard lock(g_csGlobal);
        for (const ContactGroup& g : Lists().g_vecContactGroups) {
            Json::Value o(Json::objectValue);
            o["id"] = g.m_nGroupID;
            o["name"] = g.m_strGroupName;
            o["members_cnt"] = Json::UInt(g.m_vecMemberIds.size());
            list.append(o);
        }
    }
    return Written(list);
}

std::string GroupMembersToJson(int32_t groupId) {
    Json::Value list(Json::arrayValue);
    {
        Guard lock(g_csGlobal);
        bool known = false;
        // Contacts can carry a group id that no own group has, so the id is looked up among the
        // groups first. The caller cannot tell an unknown group from one without contacts, as both
        // give "".
        for (const ContactGroup& g : Lists().g_vecContactGroups)
            known = known || g.m_nGroupID == groupId;
        if (!known)
            return std::string();
        for (const ContactRecord& c : Lists().g_vecContacts)
            if (c.m_nGroupID == groupId)
                list.append(ContactObject(c));
    }
    return Written(list);
}

}  // namespace model
