// Addresses the main window opens in the user's browser.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace mainwnd {

// http://<host>/palvovisit?user_id=..&key=..&c=<visited>[&m=<stamp>]&p=<selector>&t=<0|1>
// with every value percent-encoded. m (my own page only) is the MD5 of the
// local date and time text; t is 1 for a user who is neither a contact nor me.
std::string HomepageUrl(const std::string& host, const std::string& userId, const std::string& key,
                        int64_t visitedId, int32_t selector, bool isContact, const std::tm& now);

}  // namespace mainwnd
