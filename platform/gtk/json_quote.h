#pragma once
// The one escape for every text the program sends into a page.

#include <string>
#include <string_view>
#include <vector>

namespace platform::gtk {

// `text` (UTF-8) as a JSON string literal that is also a valid script literal
// anywhere in a page: quotes, backslashes and control characters escaped,
// U+2028 and U+2029 written as \u escapes, "</" as "<\/". Bytes that are not
// valid UTF-8 become U+FFFD.
std::string JsonQuote(std::string_view text);

// "[q(a0),q(a1),...]"
std::string JsonQuoteArray(const std::vector<std::string>& items);

}  // namespace platform::gtk
