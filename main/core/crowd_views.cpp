/*
 * Turns the session's crowd tables into the page's list and builds crowd records from a join reply
 * or from the values of a newly created crowd. CrowdListJson reads the shared lists under
 * g_csGlobal; the two record builders return a new record by value and leave adding it to a list
 * to the caller.
 */
#include "main/core/crowd_views.h"

#include <mutex>

#include <json/value.h>

#include "model/globals.h"
#include "model/portraits.h"
#include "util/json.h"
#include "util/text.h"

namespace mainwnd {

namespace {

constexpr int32_t kOwnPicture = 99;

Json::Value CrowdItem(const model::CrowdRecord& c) {
    Json::Value o(Json::objectValue);
    o["crowd_id"] = util::Int64ToString(c.m_n64CrowdID);
    o["crowd_name"] = model::GetCrowdNameOrNumber(c);
    // Up to two UTF-16 units, such as the icon number "12", go to the page unchanged; anything
    // longer, such as the "####" of an own picture, is resolved through GetPortraitFileToShow.
    o["portrait_file"] = util::Utf16Length(c.m_strPortraitFile) > 2 ? model::GetPortraitFileToShow(c.m_n64CrowdID)
                                                                      : c.m_strPortraitFile;
    return o;
}

}  // namespace

std::string CrowdListJson(bool created) {
    Json::Value list(Json::arrayValue);
    {
        // The lock covers the walk over the shared table; the conversion to text below needs only
        // the local array and runs after the release.
        std::lock_guard lock(model::g_csGlobal);
        const auto& table = created ? model::Lists().g_vecCreatedCrowds : model::Lists().g_vecAttendedCrowds;
        for (const model::CrowdRecord& c : table) list.append(CrowdItem(c));
    }
    return list.empty() ? std::string() : util::JsonToStyledText(list);
}

std::optional<model::CrowdRecord> ReadAttendedCrowd(const std::string& json) {
    Json::Value root;
    // The object check must precede the lookups by key, which JsonCpp rejects on an array or a
    // number.
    if (!util::ParseJson(json, root) || !root.isObject()) return std::nullopt;
    model::CrowdRecord c;
    c.m_n64OwnerID = util::JsonToInt64(root["user_id"]);
    c.m_n64CrowdID = util::JsonToInt64(root["crowd_id"]);
    if (c.m_n64CrowdID <= 0) return std::nullopt;
    model::SetCrowdName(c, util::JsonToString(root["name"]));
    c.m_nCategory = util::JsonToInt(root["category"]);
    c.m_nSubclass = util::JsonToInt(root["subclass"]);
    c.m_strReadme = util::JsonToString(root["readme"]);
    c.m_strPortraitFile = util::JsonToString(root["portrait_file"]);
    c.m_n64PortraitCRC = util::JsonToInt64(root["portrait_file_crc32"]);
    c.m_bJoinPending = 1;
    return c;
}

model::CrowdRecord MakeCreatedCrowd(int64_t crowdId, const std::string& name, int32_t category, int32_t subclass,
                                    const std::string& readme, int32_t iconChoice, int64_t iconCrc) {
    model::CrowdRecord c;
    c.m_n64OwnerID = model::Session().g_n64UserID;
    c.m_n64CrowdID = crowdId;
    model::SetCrowdName(c, name);
    c.m_nCategory = category;
    c.m_nSubclass = subclass;
    c.m_strReadme = readme;
    if (iconChoice == kOwnPicture) {
        c.m_strPortraitFile = "####";
        c.m_n64PortraitCRC = iconCrc;
    } else {
        c.m_strPortraitFile = std::to_string(iconChoice);
    }
    return c;
}

}  // namespace mainwnd
