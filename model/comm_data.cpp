/*
 * Copies a user's comm data from JSON into contact records in two ways. ParseContactsCommData
 * updates contacts already in the shared list, while ParseCommData fills a fresh record of its
 * own. Both let ReadAddresses fill the address texts, ports and session key, and both then run
 * SyncAddressTexts, because the fixed char copies are made from those texts.
 */
#include "model/comm_data.h"

#include <mutex>

#include "model/globals.h"
#include "model/record_lists.h"
#include "model/session_state.h"
#include "util/json.h"

namespace model {

using util::JsonToBool;
using util::JsonToInt;
using util::JsonToInt64;
using util::JsonToString;

namespace {

// The address fields that both readers fill.
void ReadAddresses(const Json::Value& e, ContactRecord& r) {
    r.m_strPSIP = JsonToString(e["palvo_ps_ip"]);
    r.m_strHSIP = JsonToString(e["palvo_hs_ip"]);
    r.m_strMSIP = JsonToString(e["palvo_ms_ip"]);
    r.m_strRSIP = JsonToString(e["palvo_rs_ip"]);
    r.m_nPSPort = JsonToInt(e["palvo_ps_port"]);
    r.m_nHSPort = JsonToInt(e["palvo_hs_port"]);
    r.m_nMSPort = JsonToInt(e["palvo_ms_port"]);
    r.m_nRSPort = JsonToInt(e["palvo_rs_port"]);
    // Changes the text alone; m_szIP follows only when the caller runs SyncAddressTexts.
    SetContactIP(r, JsonToString(e["palvo_ip"]));
    r.m_strIPHS = JsonToString(e["palvo_ip_hs"]);
    r.m_strIPMS = JsonToString(e["palvo_ip_ms"]);
    r.m_strIPRS = JsonToString(e["palvo_ip_rs"]);
    r.m_nPort = JsonToInt(e["palvo_port"]);
    r.m_nPortHS = JsonToInt(e["palvo_port_hs"]);
    r.m_nPortMS = JsonToInt(e["palvo_port_ms"]);
    r.m_nPortRS = JsonToInt(e["palvo_port_rs"]);
    util::ParseJsonIntArray(r, JsonToString(e["palvo_session_key"]));
}

void ApplyElement(const Json::Value& e, ContactRecord& r) {
    r.m_bMobEnabled = JsonToBool(e["mob_enabled"]);
    r.m_strNickname = JsonToString(e["reg_nickname"]);
    r.m_strStatusInfo = JsonToString(e["palvo_status_info"]);
    r.m_n64OnlineSeconds = JsonToInt64(e["online_seconds"]);
    const int64_t paidUntil = JsonToInt(e["ts_payedmember_valid"]);
    r.m_bPaidMember = IsBeforeServerTime(paidUntil);
    r.m_bPortraitSetted = JsonToBool(e["portrait_setted"]);
    r.m_strPortraitFile = JsonToString(e["portrait_file"]);
    r.m_n64PortraitCRC = JsonToInt64(e["portrait_file_crc32"]);
    r.m_nOpenScope = JsonToInt(e["privacy_openscope"]);
    r.m_n64LoginTime = JsonToInt64(e["login_time"]);
    r.m_bOnline = JsonToBool(e["palvo_is_online"]);
    ReadAddresses(e, r);
    r.m_strFsDomain = JsonToString(e["fs_domain"]);
    // Must come after ReadAddresses; run earlier, it would copy the previous texts into the char
    // fields.
    SyncAddressTexts(r);
}

}  // namespace

bool ParseContactsCommData(const Json::Value& page) {
    if (!page.isArray() && !page.isNull())
        return false;
    // empty() is true for null as well as for an array without elements, so the null let through
    // above ends here.
    if (page.empty())
        return false;
    // Held over the whole loop, since ApplyElement writes through the pointer into the shared list
    // that FindContact returns.
    std::lock_guard<platform::RecursiveLock> lock(g_csGlobal);
    for (const Json::Value& e : page) {
        if (!e.isObject())
            continue;
        if (ContactRecord* c = FindContact(JsonToInt64(e["user_id"])))
            ApplyElement(e, *c);
    }
    // Tells about the page, not the matches: if every id is unknown the result is still true.
    return true;
}

ContactRecord ParseCommData(const std::string& text) {
    ContactRecord r;
    Json::Value root;
    if (!util::ParseJson(text, root) || !root.isObject())
        return r;
    // Needs no lock, as r is local. Fields that only ApplyElement reads, such as m_bMobEnabled and
    // m_nOpenScope, keep their start values.
    r.m_n64ContactID = JsonToInt64(root["user_id"]);
    SetNickname(r, JsonToString(root["reg_nickname"]));
    r.m_bPortraitSetted = JsonToBool(root["portrait_setted"]);
    r.m_strPortraitFile = JsonToString(root["portrait_file"]);
    r.m_n64PortraitCRC = JsonToInt64(root["portrait_file_crc32"]);
    r.m_strFsDomain = JsonToString(root["fs_domain"]);
    ReadAddresses(root, r);
    r.m_bOnline = JsonToBool(root["palvo_is_online"]);
    SyncAddressTexts(r);
    return r;
}

}  // namespace model
