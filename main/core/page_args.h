// The argument lists the main window hands its page: fnInit at page start
// (279 texts), fnAppReadyForLogin when the engine is ready (44 texts), and
// the web-service URLs they carry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"

namespace mainwnd {

// Where the web service is: settings.ini section "Service", keys "Host"
// (host or host:port, no scheme, no slash) and "Scheme" ("http" or
// "https"). A missing or malformed value gives the default, the local test
// service over http.
struct ServiceConfig {
    std::string m_strScheme = "http";
    std::string m_strHost = "127.0.0.1:18080";
    // Where the About view sends questions and advice.
    std::string m_strAdviceEmail = "support@tarevo.example";
};
inline constexpr const char* kDefaultServiceHost = "127.0.0.1:18080";

// A host text that can stand between "//" and the path: letters, digits,
// '.', '-', '_', ':' and brackets only, not empty.
bool IsValidServiceHost(std::string_view host);
ServiceConfig LoadServiceConfig(const std::string& iniPath);

// The 35 operation words in the order of the page's URL parameters.
inline constexpr size_t kServiceOperationCount = 35;
extern const std::array<std::string_view, kServiceOperationCount> kServiceOperations;

// scheme "://" host "/palvo" word.
std::string ServiceUrl(const ServiceConfig& cfg, std::string_view word);
// The query URL the login view fetches the server lists from.
std::string QueryUrl(const ServiceConfig& cfg);

// The 44 arguments of fnAppReadyForLogin: flag, key, 35 URLs, 7 CRC texts.
std::vector<std::string> BuildReadyForLoginArgs(const ServiceConfig& cfg, bool bAddrChanging,
                                                const std::string& strSessionKey,
                                                const std::array<std::string, 7>& navCrcs);

// The remembered accounts as the login view wants them: a styled JSON array
// of {user_id, status, portraitfile, md5edpassword} in list order, or ""
// when there is no account.
std::string BuildUsersJson(const std::vector<model::AccountRecord>& accounts);

// The 279 arguments of fnInit; the remembered accounts are the second.
inline constexpr size_t kInitArgCount = 279;
inline constexpr size_t kInitUsersArg = 1;
std::vector<std::string> BuildInitArgs(const std::string& usersJson, const ServiceConfig& cfg);
// The page parameter name of argument n (1-based), for traces and tests.
std::string_view InitArgName(size_t n);

// The HTML engine check of the page start: WebKitGTK 2.36 or later.
bool IsEngineRecentEnough(unsigned major, unsigned minor);
inline constexpr const char* kEngineTooOldText = "您的浏览器组件版本太低，需要升级。";

}  // namespace mainwnd
