#pragma once
// The application object and the hidden host. The host is no window at all
// here: a message handle whose loop runs every window of the program, and
// which ends when the main window has finished its exit work.

#include <memory>

#include "platform/message_queue.h"

typedef struct _GMainLoop GMainLoop;

namespace ui {
class CImpIDispatch;
}
namespace mainwnd {
class CPalvoDlg;
}

namespace app {

// Sees start-up and shut-down happen. The program itself installs none;
// test builds use it to steer and watch the real program.
class StartupObserver {
public:
    virtual ~StartupObserver() = default;
    // Before the main window's Create.
    virtual void OnMainWindowCreating(mainwnd::CPalvoDlg&) {}
    // Right after Create and ShowWindow.
    virtual void OnMainWindowCreated(mainwnd::CPalvoDlg&) {}
    // After the host's loop ended and every window is gone.
    virtual void OnHostLoopEnded() {}
};

class CPalvoMainDlg {
public:
    CPalvoMainDlg();
    ~CPalvoMainDlg();

    // Runs the host's loop until WM_HOSTCLOSE has closed the main window.
    int DoModal();

    bool OnInitDialog();
    int64_t OnHostClose(int64_t wParam, int64_t lParam);

    platform::HWND GetSafeHwnd() const { return m_hWnd; }

    // The main window by handle: the window object deletes itself when its
    // window is destroyed, so no pointer to it is kept.
    platform::HWND m_hMainDlg = platform::kNoWindow;

private:
    void EndDialog();
    static void OnMainGone();

    platform::HWND m_hWnd = platform::kNoWindow;
    GMainLoop* m_pLoop = nullptr;
    bool m_bClosing = false;
};

class CPalvoApp {
public:
    CPalvoApp() = default;
    ~CPalvoApp();

    // Prepares the libraries, makes the external object and runs the host.
    // Always false (the program then ends).
    bool InitInstance();

    // Whether the display could be opened (the exit status follows it).
    bool DisplayOpened() const { return m_bDisplayOpened; }

    std::unique_ptr<ui::CImpIDispatch> m_pExternal;
    platform::HWND m_pMainWnd = platform::kNoWindow;  // the host while its loop runs
    StartupObserver* m_pObserver = nullptr;

private:
    // After "用其它账户登录": the program once more, as a new process.
    static void StartNewInstance();

    bool m_bDisplayOpened = false;
};

extern CPalvoApp theApp;

}  // namespace app
