/*
 * Computes where the notice window goes and turns link text from a page into an address that may
 * be opened. Both are pure functions of their arguments.
 */
#include "main/core/notice_window.h"

#include <algorithm>
#include <cctype>

namespace mainwnd {

NoticePlace PlaceNoticeWindow(int W, int H, int X, int Y) {
    // The clamp comes before X and Y are added, so it works relative to the screen. For 1920 x
    // 1080 at 0, 0 this gives left 814 and top 372 - 60 = 312; at a height of 400 the top would be
    // 32 - 60 = -28 and becomes 0.
    return {X + std::max(0, (W - kNoticeWidth) / 2), Y + std::max(0, (H - kNoticeHeight) / 2 - 60)};
}

namespace {

// The prefix must be in lower case, because just the characters of s are lowered.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// "name:" at the start, with a scheme's characters: a scheme, not a host.
bool HasOtherScheme(const std::string& s) {
    const size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    // "host:port/..." is an address without a scheme: a port is all digits.
    size_t j = colon + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    // "host:8080/x" counts as a port, while "file:" followed by a slash has no digits and counts
    // as a scheme.
    const bool port = j > colon + 1 && (j == s.size() || s[j] == '/' || s[j] == '?' || s[j] == '#');
    return !port;
}

}  // namespace

std::optional<std::string> NavUrlFromText(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t b = text.find_first_not_of(blanks);
    if (b == std::string::npos) return std::nullopt;
    std::string s = text.substr(b, text.find_last_not_of(blanks) - b + 1);
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://")) return s;
    if (HasOtherScheme(s)) return std::nullopt;
    return "http://" + s;
}

}  // namespace mainwnd
