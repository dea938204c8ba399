// Local date and time texts for chat lines.
#pragma once

#include <ctime>
#include <string>

namespace util {

// The current local time, broken down.
std::tm LocalNow();

// "%02d/%02d/%02d " of year (four digits), month, day, with a trailing blank.
std::string FormatDate();
std::string FormatDate(const std::tm& local);

// "%02d:%02d:%02d " of hour, minute, second, with a trailing blank; withDate
// puts FormatDate in front.
std::string FormatTime(bool withDate);
std::string FormatTime(bool withDate, const std::tm& local);

// FormatTime(true).
std::string FormatTimePrefix();

}  // namespace util
