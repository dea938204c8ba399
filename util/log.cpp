/*
 * Prints each trace text as a line on stderr, in builds that define PALVO_TRACE; otherwise nothing
 * is compiled here.
 */
#include "util/log.h"

#ifdef PALVO_TRACE
#include <cstdarg>
#include <cstdio>

namespace util {

void WriteLog(std::string text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

void WriteLogF(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

}  // namespace util
#endif
