#include "app/palvo_app.h"

#include <gtk/gtk.h>

#if __has_include("app/crash/crash_handler.h")
#include "app/crash/crash_handler.h"
#include "app/crash/crash_record.h"
#define PALVO_HAVE_CRASH_HANDLER 1
#endif

#include "main/palvo_dlg.h"
#include "platform/clock.h"
#include "platform/gtk/web_host.h"
#include "platform/thread.h"
#include "platform/timers.h"
#include "ui/base_html.h"
#include "ui/external_object.h"

namespace app {

CPalvoApp theApp;

namespace {
CPalvoMainDlg* g_pHost = nullptr;
}

CPalvoMainDlg::CPalvoMainDlg() {
    m_hWnd = platform::RegisterWindow([this](platform::Message& m) -> int64_t {
        if (m.msg == platform::WM_HOSTCLOSE) return OnHostClose(m.wParam, m.lParam);
        return 0;
    });
}

CPalvoMainDlg::~CPalvoMainDlg() {
    if (m_hWnd) platform::UnregisterWindow(m_hWnd);
    if (m_pLoop) g_main_loop_unref(m_pLoop);
}

int CPalvoMainDlg::DoModal() {
    g_pHost = this;
    m_pLoop = g_main_loop_new(platform::AttachedContext(), FALSE);
    if (OnInitDialog()) g_main_loop_run(m_pLoop);
    g_pHost = nullptr;
    return 0;
}

bool CPalvoMainDlg::OnInitDialog() {
#ifdef PALVO_HAVE_CRASH_HANDLER
    InstallCrashHandler();
    // Every worker gets the handler's alternate stack before it runs.
    platform::SetThreadStartHook([] { InstallThreadCrashStack(); });
#endif
    platform::Windows().g_hWndApp = m_hWnd;
    mainwnd::CPalvoDlg::s_pfnGone = &CPalvoMainDlg::OnMainGone;
    // Owns itself: deleted when its window is destroyed.
    auto* dlg = new mainwnd::CPalvoDlg();
    if (theApp.m_pObserver) theApp.m_pObserver->OnMainWindowCreating(*dlg);
    if (!dlg->Create(ui::IDD_PALVO_DIALOG, m_hWnd)) {
        // Without a main window nothing would ever end the loop.
        dlg->DestroyWindow();
        platform::PostMessage(m_hWnd, platform::WM_HOSTCLOSE);
        return true;
    }
    m_hMainDlg = dlg->GetSafeHwnd();
    dlg->ShowWindow(ui::SW_SHOW);
    if (theApp.m_pObserver) theApp.m_pObserver->OnMainWindowCreated(*dlg);
    return true;
}

// The second WM_HOSTCLOSE, queued behind the main window's WM_CLOSEHTML.
constexpr int64_t kHostCloseFinal = 1;

int64_t CPalvoMainDlg::OnHostClose(int64_t wParam, int64_t) {
    if (wParam == kHostCloseFinal || !platform::IsWindow(m_hMainDlg)) {
        m_hMainDlg = platform::kNoWindow;
        EndDialog();
        return 0;
    }
    if (m_bClosing) return 0;
    m_bClosing = true;
    // Closing goes through the main window's own queue; the loop ends once
    // that message has been handled.
    platform::PostMessage(m_hMainDlg, platform::WM_CLOSEHTML);
    if (!platform::PostMessage(m_hWnd, platform::WM_HOSTCLOSE, nullptr, kHostCloseFinal)) EndDialog();
    return 0;
}

void CPalvoMainDlg::OnMainGone() {
    // The main window ended without the host asking (its page failed, or it
    // was destroyed): end the program rather than run on invisibly.
    if (!g_pHost) return;
    g_pHost->m_hMainDlg = platform::kNoWindow;
    if (!g_pHost->m_bClosing) platform::PostMessage(g_pHost->m_hWnd, platform::WM_HOSTCLOSE, nullptr, kHostCloseFinal);
}

void CPalvoMainDlg::EndDialog() {
    if (m_pLoop) g_main_loop_quit(m_pLoop);
}

CPalvoApp::~CPalvoApp() = default;

bool CPalvoApp::InitInstance() {
    // The windows rely on X11 (window shapes, positions, layered alpha).
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return false;
    m_bDisplayOpened = true;
    platform::AttachToMainContext();
    m_pExternal = std::make_unique<ui::CImpIDispatch>();
    ui::SetSharedExternal(m_pExternal.get());
#ifdef PALVO_HAVE_CRASH_HANDLER
    ui::SetScriptErrorSink([](const std::string& location, const std::string& message) {
        LogScriptError(location, message);
    });
#endif
    {
        CPalvoMainDlg host;
        m_pMainWnd = host.GetSafeHwnd();
        host.DoModal();
        m_pMainWnd = platform::kNoWindow;
    }
    platform::Windows().g_hWndApp = platform::kNoWindow;
    // Let the web views' last work drain before the context goes.
    while (g_main_context_iteration(platform::AttachedContext(), FALSE)) {}
    platform::gtk::ShutdownWebHost();
    // Every worker's wait ends at once, so the join below finds them done.
    platform::AppStop().Raise();
    platform::JoinAllThreads(std::chrono::milliseconds(3000));
    platform::ShutdownQueue();
    ui::SetSharedExternal(nullptr);
    if (m_pObserver) m_pObserver->OnHostLoopEnded();
    return false;
}

}  // namespace app
