/*
 * Builds the shared window handles on first use and posts to whichever main window they name at
 * that moment.
 */
#include "platform/window_handles.h"

namespace platform {

WindowHandles& Windows() {
    static WindowHandles* handles = new WindowHandles();
    return *handles;
}

bool PostToMainWindow(uint32_t msg, std::unique_ptr<Payload> payload, int64_t wParam, int64_t lParam) {
    return PostMessage(Windows().g_hMainWnd.load(), msg, std::move(payload), wParam, lParam);
}

}  // namespace platform
