#include "app/palvo_app.h"
#include "app/test_control.h"

#include <gtk/gtk.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#if __has_include("app/crash/crash_handler.h")
#include "app/crash/crash_handler.h"
#include "app/crash/crash_record.h"
#define PALVO_HAVE_CRASH_HANDLER 1
#endif

#include "main/core/session.h"
#include "main/crowds_controller.h"
#include "main/palvo_dlg.h"
#include "net/transfer_task.h"
#include "platform/clock.h"
#include "platform/gtk/web_host.h"
#include "platform/thread.h"
#include "util/gtk/clipboard.h"
#include "platform/timers.h"
#include "ui/base_html.h"
#include "ui/external_object.h"
#include "util/soft_fault.h"

namespace app {

CPalvoApp theApp;

namespace {
CPalvoMainDlg* g_pHost = nullptr;
// The second WM_HOSTCLOSE, queued behind the main window's WM_CLOSEHTML.
constexpr int64_t kHostCloseFinal = 1;
// How long the end waits for the workers once the windows are gone.
constexpr int kWorkerJoinMs = 400;

// The orderly exit's longest road: the crowd notices on their way, then the
// exit report, then the workers; with a grace for the rest (the windows
// going, the web views' last work).
constexpr int64_t kExitGraceMs = 2000;
constexpr int64_t kTerminationBoundMs =
    mainwnd::kExitNoticesWaitMs + mainwnd::kExitReportWaitMs + kWorkerJoinMs + kExitGraceMs;

// A termination request reaches the watchdog through this pipe: the signal
// handler only writes the signal's number into it.
int g_termPipe[2] = {-1, -1};

void OnTerminationSignal(int sig) {
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_termPipe[1], &byte, 1);
    errno = saved;
}

// On the loop: the orderly road; chat windows are not asked.
gboolean OnTerminationRequest(gpointer) {
    if (auto* main = dynamic_cast<mainwnd::CPalvoDlg*>(ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd))) {
        mainwnd::g_bForceClose = 1;
        main->RequestClose(0);
    } else if (g_pHost) {
        platform::PostMessage(g_pHost->GetSafeHwnd(), platform::WM_HOSTCLOSE, nullptr, kHostCloseFinal);
    }
    return G_SOURCE_REMOVE;
}

// Not the main thread: it hands the request to the loop and, should the
// program still run when the exit's bound and its grace have passed (the
// main thread stuck), ends the process. A further request changes nothing.
void WatchTermination(GMainContext* loop) {
    char sig = 0;
    while (::read(g_termPipe[0], &sig, 1) != 1)
        if (errno != EINTR) return;
    GSource* request = g_idle_source_new();
    g_source_set_priority(request, G_PRIORITY_HIGH);
    g_source_set_callback(request, OnTerminationRequest, nullptr, nullptr);
    g_source_attach(request, loop);
    g_source_unref(request);
    std::this_thread::sleep_for(std::chrono::milliseconds(kTerminationBoundMs));
    char text[160];
    const int len = std::snprintf(text, sizeof(text), "palvo: the exit did not finish within %lld ms of signal %d; ending now\n",
                                  static_cast<long long>(kTerminationBoundMs), static_cast<int>(sig));
    if (len > 0) [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, static_cast<size_t>(len));
    ::_exit(128 + sig);
}

// A termination request (the desktop session ending, a shutdown, kill)
// takes the orderly road, and ends the program within its bound whatever
// the main thread is doing. Once, before the loop runs.
bool WatchTerminationSignals() {
    if (::pipe2(g_termPipe, O_CLOEXEC) != 0) return false;
    ::fcntl(g_termPipe[1], F_SETFL, O_NONBLOCK);
    // Its own thread, outside the workers the exit joins: it must outlive them.
    GMainContext* loop = g_main_context_ref(platform::AttachedContext());
    try {
        std::thread(WatchTermination, loop).detach();
    } catch (const std::system_error&) {
        // Without the watchdog a termination request ends the program at once.
        std::fprintf(stderr, "palvo: no thread to watch termination requests\n");
        g_main_context_unref(loop);
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    return true;
}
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
    util::StoreClipboardAtExit();
    StopTestControl();
    return 0;
}

bool CPalvoMainDlg::OnInitDialog() {
#ifdef PALVO_HAVE_CRASH_HANDLER
    InstallCrashHandler();
    util::SetSoftFaultSink(&RecordSoftFaultAt);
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
    [[maybe_unused]] static const bool watching = WatchTerminationSignals();
    if (theApp.m_pObserver) theApp.m_pObserver->OnMainWindowCreated(*dlg);
    StartTestControl();
    return true;
}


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

void CPalvoApp::StartNewInstance() {
    // The program's own file, whatever it was started as (the new one when
    // an upgrade replaced it meanwhile); no shell.
    std::string path = mainwnd::OwnProgramFile();
    if (path.empty()) {
        std::fprintf(stderr, "palvo: the program file is gone, not started again\n");
        return;
    }
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        std::fprintf(stderr, "cannot start %s again\n", path.c_str());
}

bool CPalvoApp::InitInstance() {
    // The windows rely on X11 (window shapes, positions, layered alpha).
    gdk_set_allowed_backends("x11");
    // GTK is given no arguments: name the program for the window classes and
    // the tray icon.
    g_set_prgname("palvo");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "palvo: cannot open the display %s\n", display && *display ? display : "(DISPLAY is not set)");
        return false;
    }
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
    // The workers saw the stop when the exit began. One still blocked in a
    // call it cannot leave (a router discovery waits out its seconds) is let
    // go rather than keep a program without windows alive. The transfer pool
    // goes only when no worker can still hold a task.
    if (platform::JoinAllThreads(std::chrono::milliseconds(kWorkerJoinMs))) net::FreeAllTransferTasks();
    platform::ShutdownQueue();
    ui::SetSharedExternal(nullptr);
    if (m_pObserver) m_pObserver->OnHostLoopEnded();
    if (mainwnd::CPalvoDlg::s_bRestartRequested) StartNewInstance();
    return false;
}

}  // namespace app
