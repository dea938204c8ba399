// The login reply: parsed into the session model (profile, options, groups,
// contacts, crowds, notices read, recent contacts, offline messages).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "model/crowd_record.h"

namespace model {
class AccountSettings;
}

namespace mainwnd {

enum class LoginReplyError {
    Ok,
    NotJson,       // "#OLS,0": not JSON, or too long to take
    NotObject,     // "#OLS,1"
    NoSelfProfile, // "#OLS,2"
};
// The code of the failure record: "#OLS,0" ... "#OLS,2"; "" for Ok.
const char* to_string(LoginReplyError e);

// The values the session start needs after the model is filled.
struct LoginReplyKept {
    std::array<std::string, 7> m_navTexts;  // general, info, shopping, ent, life, movie, others
    int32_t m_bHasNewGifts = 0;
    std::string m_strGLSPEK;
    std::string m_strPassword;  // the reply's "password" (server-kept-key logins)
};

// The most code page 936 bytes (terminator included) a reply may take.
inline constexpr size_t kLoginReplyLimit = 8585216;

// Stores the reply into the session model. `accounts` keeps the navigation
// cache (nullptr: no cache). The model is filled only as far as the reply
// goes: on a failure nothing after the failing step is stored.
LoginReplyError ParseLoginReply(const std::string& reply, model::AccountSettings* accounts, LoginReplyKept& kept);

// Group-name order: both lower-cased, then UTF-16 code units compared.
bool CompareGroupNames(const model::ContactGroup& a, const model::ContactGroup& b);
// Lower-cased text (Unicode simple case mapping).
std::string LowerText(const std::string& text);
// a < b by UTF-16 code units, the shorter first when it begins the other.
bool Utf16Less(const std::string& a, const std::string& b);

// Both texts read as floating-point numbers ("1.10" is older than "1.9":
// the service's version texts are compared that way).
bool IsVersionOlder(const std::string& a, const std::string& b);
// The release flag: size > 0 and "1.56" older than version.
bool IsNewerRelease(const std::string& version, int64_t size);
// The desktop view a login may open: 1 for 0, 5 and anything out of range;
// 3 and 4 only with crowds enabled.
int32_t ValidateDesktopView(int32_t view, bool crowdsEnabled);

}  // namespace mainwnd
