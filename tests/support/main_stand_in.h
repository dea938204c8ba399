// A window of the test where the program looks for its main window.
#pragma once

#include "platform/message_queue.h"
#include "platform/window_handles.h"

namespace testwin {

// Every message for the main window goes to the handler while this lives;
// the window that was there before comes back when it goes. A derived test
// type passes a handler that reads its own members: messages only arrive
// once the whole object is built.
class MainWindowStandIn {
public:
    explicit MainWindowStandIn(platform::Handler handler)
        : hwnd(platform::RegisterWindow(std::move(handler))), m_saved(platform::Windows().g_hMainWnd) {
        platform::Windows().g_hMainWnd = hwnd;
    }
    ~MainWindowStandIn() {
        platform::Windows().g_hMainWnd = m_saved;
        platform::UnregisterWindow(hwnd);
    }
    MainWindowStandIn(const MainWindowStandIn&) = delete;
    MainWindowStandIn& operator=(const MainWindowStandIn&) = delete;

    const platform::HWND hwnd;

private:
    const platform::HWND m_saved;
};

}  // namespace testwin
