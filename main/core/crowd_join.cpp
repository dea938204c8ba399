/*
 * Builds the message to a crowd's owner or applicant from the service's JSON and decides whether a
 * received acceptance is backed by the service's own data. An acceptance arrives as a mere claim;
 * ConfirmCrowdAcceptance compares it with the crowd data and only then produces a record, marked
 * as still owing its join announcement. Two small helpers decide which offline crowd messages are
 * shown and build the page's medal JSON. Nothing here sends or stores anything; the callers act on
 * the returned values.
 */
#include "main/core/crowd_join.h"

#include <json/json.h>

#include "model/profile_dictionary.h"
#include "net/wire.h"
#include "util/json.h"

namespace mainwnd {

namespace {

// Taking root as const matters: a missing key then reads as null, whereas the non-const operator[]
// would insert it.
net::AddrPort Addr(const Json::Value& root, const char* ip, const char* port) {
    return {util::JsonToString(root[ip]), util::JsonToInt(root[port])};
}

// Entries of members.base that are not objects are skipped, so one odd entry does not hide the
// others.
bool ListsMember(const Json::Value& root, int64_t id) {
    const Json::Value& base = root["members"]["base"];
    if (!base.isArray()) return false;
    for (const Json::Value& m : base)
        if (m.isObject() && util::JsonToInt64(m["member_id"]) == id) return true;
    return false;
}

}  // namespace

std::optional<net::StrangerRequest> CrowdStrangerRequest(uint8_t type, const std::string& commJson) {
    Json::Value root;
    if (!util::ParseJson(commJson, root) || !root.isObject()) return std::nullopt;
    net::StrangerRequest req;
    req.type = type;
    req.targetId = util::JsonToInt64(root["user_id"]);
    if (req.targetId <= 0) return std::nullopt;
    // The eight slots are filled from two families of keys: 0 to 3 from "palvo_ip" and its
    // suffixed forms, 4 to 7 from the "palvo_*_ip" names.
    req.addrs[0] = Addr(root, "palvo_ip", "palvo_port");
    req.addrs[1] = Addr(root, "palvo_ip_hs", "palvo_port_hs");
    req.addrs[2] = Addr(root, "palvo_ip_ms", "palvo_port_ms");
    req.addrs[3] = Addr(root, "palvo_ip_rs", "palvo_port_rs");
    req.addrs[4] = Addr(root, "palvo_ps_ip", "palvo_ps_port");
    req.addrs[5] = Addr(root, "palvo_hs_ip", "palvo_hs_port");
    req.addrs[6] = Addr(root, "palvo_ms_ip", "palvo_ms_port");
    req.addrs[7] = Addr(root, "palvo_rs_ip", "palvo_rs_port");
    int32_t key[4] = {0, 0, 0, 0};
    // A key text that does not parse does not fail the request; targetKey then keeps its initial
    // value. The cast preserves the bits, so -1 becomes 4294967295.
    if (util::ParseSessionKeyText(util::JsonToString(root["palvo_session_key"]), key))
        for (int i = 0; i < 4; ++i) req.targetKey[i] = static_cast<uint32_t>(key[i]);
    req.targetOnline = util::JsonToBool(root["palvo_is_online"]);
    return req;
}

// For a claim on crowd 9 by sender 500, checked for user 700, the reply must have user_id 500, any
// crowd_id it carries must be 9, and members.base must list member_id 700. A claim sent under the
// user's own id is refused before the reply is read.
std::optional<model::CrowdRecord> ConfirmCrowdAcceptance(const CrowdAcceptance& claim, const std::string& crowdData,
                                                         int64_t self) {
    if (claim.crowdId <= 0 || claim.senderId <= 0 || claim.senderId == self) return std::nullopt;
    Json::Value root;
    if (!util::ParseJson(crowdData, root) || !root.isObject()) return std::nullopt;
    if (util::JsonToInt64(root["user_id"]) != claim.senderId) return std::nullopt;
    // A reply about another crowd proves nothing about this one.
    if (root.isMember("crowd_id") && util::JsonToInt64(root["crowd_id"]) != claim.crowdId) return std::nullopt;
    if (!ListsMember(root, self)) return std::nullopt;
    model::CrowdRecord c;
    c.m_n64OwnerID = claim.senderId;
    c.m_n64CrowdID = claim.crowdId;
    // The service's name and picture, where it gives them, over the packet's.
    const std::string name = root.isMember("name") ? util::JsonToString(root["name"]) : claim.crowdName;
    model::SetCrowdName(c, name);
    c.m_nCategory = util::JsonToInt(root["category"]);
    c.m_nSubclass = util::JsonToInt(root["subclass"]);
    c.m_strReadme = util::JsonToString(root["readme"]);
    c.m_strPortraitFile =
        root.isMember("portrait_file") ? util::JsonToString(root["portrait_file"]) : claim.crowdPortrait;
    c.m_n64PortraitCRC = util::JsonToInt64(root["portrait_file_crc32"]);
    // Tells the later steps that the members have not yet been told of the join.
    c.m_bJoinPending = 1;
    return c;
}

// A crowd id of 0 or less hides both crowd types whatever the flags say, while every other type
// passes.
bool IsOfflineCrowdMsgShown(uint8_t type, int64_t crowdId, bool ownsCrowd, bool knowsCrowd) {
    if (type == net::TYPE_APPLYTOATTENDCROWD) return crowdId > 0 && ownsCrowd;
    if (type == net::TYPE_CROWDATTENDEDNOTIFY) return crowdId > 0 && knowsCrowd;
    return true;
}

// The level found for the online time goes out as medal_level; member_level depends on paidMember
// alone.
std::string MedalsAndMemberLevelJson(int64_t onlineSeconds, bool paidMember) {
    int32_t level = 0, tier = 0;
    std::string tip;
    model::GetProfileDictionary().FindMemberLevel(onlineSeconds, level, tier, tip);
    Json::Value v(Json::objectValue);
    v["medal_level"] = level;
    v["medal_type"] = tier;
    v["medal_tip"] = tip;
    v["member_level"] = paidMember ? 1 : 0;
    return util::JsonToStyledText(v);
}

}  // namespace mainwnd
