// The handles of the program's two long-lived windows, in one place so the
// display-free layers (the network engine posts its reports to the main
// window) and the window layer read the same value.
//
// Owner: the UI thread writes each handle when its window is created and
// clears it when the window goes. Any thread reads them; both are atomics,
// so a worker's read never races the UI thread's write. A handle read from
// here may name a window that has closed since: PostMessage to it fails and
// drops the payload, which is the intended result.
#pragma once

#include <atomic>

#include "platform/message_queue.h"

namespace platform {

struct WindowHandles {
    // The main window (contact list); receives the engine's reports.
    std::atomic<HWND> g_hMainWnd {kNoWindow};
    // The hidden host (the application's own window), once it exists.
    std::atomic<HWND> g_hWndApp {kNoWindow};
};

// The process's one instance; built on first use and never destroyed, so a
// worker that outlives the exit path still reads a valid object.
WindowHandles& Windows();

inline HWND MainWindow() { return Windows().g_hMainWnd.load(); }

// Hands a message and its payload to the main window (the handler takes the
// payload over). When the post fails (no main window, queue closed) the
// payload is freed, never leaked.
bool PostToMainWindow(uint32_t msg, std::unique_ptr<Payload> payload = {}, int64_t wParam = 0, int64_t lParam = 0);

}  // namespace platform
