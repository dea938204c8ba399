/*
 * Builds the positional argument lists for the page and the service URLs inside them.
 * LoadServiceConfig supplies the scheme and host, ServiceUrl joins them with an operation word,
 * and the Build functions place the results in a fixed order. Since the page takes the arguments
 * by position, the tables here and the page's parameter lists have to change together.
 */
#include "main/core/page_args.h"

#include <json/json.h>

#include "model/portraits.h"
#include "util/json.h"

namespace mainwnd {

namespace {

struct InitText {
    std::string_view name;
    std::string_view text;
};

constexpr InitText kInitTexts[] = {
#include "main/core/init_texts.inc"
};
// BuildInitArgs puts four arguments before this table, so it must hold 279 - 4 = 275 entries. A
// missing or extra text stops the build instead of shifting the later arguments.
static_assert(std::size(kInitTexts) == kInitArgCount - 4);

}  // namespace

// The order matters: BuildReadyForLoginArgs emits one URL per word in this sequence, and the page
// receives them by position.
const std::array<std::string_view, kServiceOperationCount> kServiceOperations = {
    "login",          "getuserprofile",     "addcontacts",      "delcontact",
    "updateoptions",  "appexit",            "createcrowd",      "crowdaddmember",
    "sendstrangerofflinemessage",           "crowddelmember",   "crowddismiss",
    "crowdsetupconfirm", "getcrowddata",    "updatebaseinfo",   "search",
    "searchcrowd",    "exception",          "updatehidetopeer", "updateshowtopeer",
    "updatescreentopeer", "updatecareonline", "updatememo",     "getusercommdata",
    "getcontactscommdata", "queryaccount",  "starapply",        "sendgifts",
    "hotadmire",      "notifynewgifts",     "getuserrouters",   "updateaddr",
    "updatememberinnernickname",            "groupschanged",    "mobgetmsgs",
    "mobsendmsg",
};

// Rejecting '/', '?', '#', '@' and blanks keeps a configured host from adding a path, query or
// user part to the URLs that ServiceUrl builds.
bool IsValidServiceHost(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

ServiceConfig LoadServiceConfig(const std::string& iniPath) {
    ServiceConfig cfg;
    model::IniFile ini;
    // cfg already holds the defaults, so an unreadable file returns them, and below each key
    // replaces its own default independently of the others.
    if (!model::LoadIni(iniPath, ini)) return cfg;
    const std::string host = ini.Get("Service", "Host", 256);
    if (IsValidServiceHost(host)) cfg.m_strHost = host;
    const std::string scheme = ini.Get("Service", "Scheme", 16);
    // The comparison is exact: "https" in lower case switches the scheme, and another value, such
    // as "HTTPS", leaves it at http.
    if (scheme == "https") cfg.m_strScheme = scheme;
    const std::string email = ini.Get("Service", "AdviceEmail", 128);
    if (!email.empty()) cfg.m_strAdviceEmail = email;
    return cfg;
}

std::string ServiceUrl(const ServiceConfig& cfg, std::string_view word) {
    // The word follows "/palvo" without a separator, so "login" gives the path "/palvologin".
    std::string url = cfg.m_strScheme + "://" + cfg.m_strHost + "/palvo";
    url += word;
    return url;
}

std::string QueryUrl(const ServiceConfig& cfg) { return ServiceUrl(cfg, "query"); }

std::vector<std::string> BuildReadyForLoginArgs(const ServiceConfig& cfg, bool bAddrChanging,
                                                const std::string& strSessionKey,
                                                const std::array<std::string, 7>& navCrcs) {
    std::vector<std::string> args;
    args.reserve(2 + kServiceOperationCount + navCrcs.size());
    args.push_back(bAddrChanging ? "1" : "0");
    args.push_back(strSessionKey);
    for (std::string_view word : kServiceOperations) args.push_back(ServiceUrl(cfg, word));
    // An empty CRC is sent as "0", so its position stays filled. The total is 2 + 35 + 7 = 44.
    for (const std::string& crc : navCrcs) args.push_back(crc.empty() ? "0" : crc);
    return args;
}

std::string BuildUsersJson(const std::vector<model::AccountRecord>& accounts) {
    if (accounts.empty()) return "";
    Json::Value arr(Json::arrayValue);
    for (const model::AccountRecord& a : accounts) {
        Json::Value o(Json::objectValue);
        o["user_id"] = Json::Int64(a.m_n64ID);
        o["status"] = a.m_nOnlineStatus;
        o["portraitfile"] = model::GetCrowdPortraitPath(a.m_n64ID);
        o["md5edpassword"] = a.m_strRemMe;
        arr.append(o);
    }
    return util::JsonToStyledText(arr);
}

std::vector<std::string> BuildInitArgs(const std::string& usersJson, const ServiceConfig& cfg) {
    std::vector<std::string> args;
    args.reserve(kInitArgCount);
    // These four must stay in the order of kFirst in InitArgName, and usersJson must stay at index
    // kInitUsersArg.
    args.push_back("0");
    args.push_back(usersJson);
    args.push_back(QueryUrl(cfg));
    args.push_back(cfg.m_strHost);
    for (const InitText& t : kInitTexts) args.emplace_back(t.text);
    return args;
}

// n = 5 maps to the first entry of kInitTexts and n = 279 to its last, index 274. Zero or a larger
// n gives an empty name.
std::string_view InitArgName(size_t n) {
    static constexpr std::string_view kFirst[] = {"debug_flag", "users_json", "url_query", "p_OFFICIAL_DOMAIN"};
    if (n >= 1 && n <= 4) return kFirst[n - 1];
    if (n >= 5 && n <= kInitArgCount) return kInitTexts[n - 5].name;
    return {};
}

// The minor number counts just for major 2: 2.36 and 3.0 pass, 2.35 does not.
bool IsEngineRecentEnough(unsigned major, unsigned minor) { return major > 2 || (major == 2 && minor >= 36); }

}  // namespace mainwnd
