// A message of the test's own through the UI thread's queue: once it is
// handled, everything the program posted before it is handled too (the
// queue is one, first in, first out, and held while the program waits for a
// page), and so is a click the page sent before. What a test waits for
// instead of a guessed moment after a posted command or a click.
#pragma once

#include "platform/gtk/run_on_ui.h"
#include "platform/message_queue.h"
#include "platform/wm_messages.h"
#include "tests/support/main_loop.h"

namespace testsupport {

class QueueMark {
public:
    QueueMark() = default;
    QueueMark(const QueueMark&) = delete;
    QueueMark& operator=(const QueueMark&) = delete;
    ~QueueMark() {
        if (m_wnd != platform::kNoWindow) platform::UnregisterWindow(m_wnd);
    }

    // Posts the mark on the first call; true once it has come through.
    // Posted from a closure on the UI thread, behind those already due (the
    // page's clicks and notes are handled so), so that what they post comes
    // before it too.
    bool Passed() {
        if (m_wnd == platform::kNoWindow) {
            m_wnd = platform::RegisterWindow([this](platform::Message&) -> int64_t {
                m_passed = true;
                return 0;
            });
            platform::RunOnUi([wnd = m_wnd] { platform::PostMessage(wnd, platform::WM_USER); });
        }
        return m_passed;
    }

private:
    platform::HWND m_wnd = platform::kNoWindow;
    bool m_passed = false;
};

// Runs the main loop until a mark posted now has come through: false when
// `timeoutMs` passed first (a wait that went wrong).
inline bool QueuePassed(int timeoutMs = 60000) {
    QueueMark mark;
    return testloop::RunUntil([&] { return mark.Passed(); }, timeoutMs);
}

}  // namespace testsupport
