// Addresses the main window opens in the user's browser.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace mainwnd {

// http://<host>/palvovisit?user_id=..&key=..&c=<visited>[&m=<stamp>]&p=<selector>&t=<0|1>
// with every value percent-encoded. m (my own page only) is the MD5 of the
// local date and time text; t is 1 for a user who is neither a contact nor me.
std::string HomepageUrl(const std::string& host, const std::string& userId, const std::string& key,
                        int64_t visitedId, int32_t selector, bool isContact, const std::tm& now);

// What the main window reads of a fetched profile (the page's decrypted
// answer of the get-user-profile operation); the whole text is cached.
struct FetchedProfile {
    int64_t userId = 0;
    std::string nickname;
    std::string statusInfo;
};

// False when the text is no JSON object or names no user.
bool ReadFetchedProfile(const std::string& json, FetchedProfile* out);

}  // namespace mainwnd
