// The trace sink. Every trace text of the program goes here and is dropped;
// a build configured with PALVO_TRACE prints them to stderr instead.
#pragma once

#include <string>

namespace util {

#ifdef PALVO_TRACE
void WriteLog(std::string text);
#else
inline void WriteLog(std::string) {}
#endif

// printf-style form; without PALVO_TRACE the text is not even formatted.
#ifdef PALVO_TRACE
void WriteLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
inline void WriteLogF(const char*, ...) __attribute__((format(printf, 1, 2)));
inline void WriteLogF(const char*, ...) {}
#endif

}  // namespace util
