#include "util/timetext.h"

#include <cstdio>

namespace util {

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t {};
    localtime_r(&now, &t);
    return t;
}

std::string FormatDate(const std::tm& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

std::string FormatDate() {
    return FormatDate(LocalNow());
}

std::string FormatTime(bool withDate, const std::tm& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d ", t.tm_hour, t.tm_min, t.tm_sec);
    return withDate ? FormatDate(t) + buf : std::string(buf);
}

std::string FormatTime(bool withDate) {
    // One reading for date and time, so a call at midnight cannot pair the
    // new date with the old time.
    return FormatTime(withDate, LocalNow());
}

std::string FormatTimePrefix() {
    return FormatTime(true);
}

}  // namespace util
