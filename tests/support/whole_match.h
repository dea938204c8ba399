// Whole-string match against a POSIX extended regular expression. <regex>
// costs every test unit that uses it seconds of compile time; this does not.
#pragma once

#include <regex.h>

#include <string>

inline bool WholeMatch(const std::string& text, const std::string& pattern) {
    regex_t re;
    if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool matched = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return matched;
}
