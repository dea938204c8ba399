// Runs the UI thread's main loop in tests until a condition holds.
#pragma once

#include <glib.h>

#include <functional>

namespace testloop {

// Iterates the default main context until `done` is true; false when
// `timeoutMs` passed first. The deadline only ends a wait that went wrong:
// on a loaded machine a page alone may take tens of seconds to come up.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    const gint64 end = g_get_monotonic_time() + timeoutMs * 1000LL;
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

}  // namespace testloop
