#include "main/palvo_dlg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <string_view>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "chat/core/call_wiring.h"
#include "main/accounts.h"
#include "main/chat_list.h"
#include "main/core/exit_data.h"
#include "main/menus_controller.h"
#include "main/profile_controller.h"
#include "main/core/session.h"
#include "model/pending_messages.h"
#include "model/recent_contacts.h"
#include "net/transfer_task.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "util/log.h"
#include "main/core/page_args.h"
#include "main/core/session.h"
#include "model/globals.h"
#include "main/session_wiring.h"
#include "net/engine_runtime.h"
#include "ui/window_region.h"

namespace mainwnd {

void (*CPalvoDlg::s_pfnGone)() = nullptr;

FilePickers DefaultFilePickers() { return {PickPortraitImageDialog, PickSkinFileDialog}; }

UrlOpener DefaultUrlOpener() {
    return {[](const std::string& url) {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
            util::WriteLogF("cannot open %s: %s", url.c_str(), err ? err->message : "");
            g_clear_error(&err);
        }
    }};
}

namespace {

SessionHooks WithDefaults(SessionHooks hooks, net::EngineRuntime* own) {
    if (!hooks.runtime) hooks.runtime = own;
    if (!hooks.targets) hooks.targets = std::make_shared<SessionTargets>();
    if (!hooks.calls) hooks.calls = chat::NoCallWiring(*hooks.runtime);
    return hooks;
}

}  // namespace

CPalvoDlg::CPalvoDlg() : CPalvoDlg(MakeSessionHooks()) {}

CPalvoDlg::CPalvoDlg(SessionHooks hooks, FilePickers pickers, UrlOpener urls)
    : CPalvoBaseHtml(ui::IDR_HTML_MAIN),
      m_ownRuntime(hooks.runtime ? nullptr : std::make_unique<net::EngineRuntime>()),
      m_hooks(WithDefaults(std::move(hooks), m_ownRuntime.get())),
      m_pickers(std::make_shared<FilePickers>(std::move(pickers))),
      m_urls(std::move(urls)) {
    WindowKind = 1;
    m_nOpacity = 90;
    m_nBorderBitmapID = ui::IDB_BORDER_DEFAULT;
    m_nBorderOffsetX = 46;
    m_nBorderOffsetY = 46;
    m_bDragEnabled = 1;
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    m_rcWindow = {w - 321, 50, w - 50, 566};
    BindShellRows();
    m_faces.peerActions = &m_peerActions;
    m_faces.pickers = m_pickers.get();
    m_controllers = MakeMainControllers(*this, m_faces, m_hooks, m_urls);
    for (const auto& c : m_controllers) {
        c->Bind(Maps());
        c->RegisterExternalMethods();
    }
}

CPalvoDlg::~CPalvoDlg() {
    // The controllers go first: they may still reach the shell while they
    // let go of what they hold.
    m_controllers.clear();
    m_faces = {};
    if (platform::Windows().g_hMainWnd == GetSafeHwnd()) platform::Windows().g_hMainWnd = platform::kNoWindow;
    if (s_pfnGone) s_pfnGone();
}

void CPalvoDlg::OnPageCall(std::string_view name, ui::ExternalHandler handler) {
    if (m_pExternal->SetHandler(name, std::move(handler))) return;
    std::fprintf(stderr, "CPalvoDlg: no page method %.*s\n", static_cast<int>(name.size()), name.data());
    std::fflush(stderr);
    std::abort();
}

std::string CPalvoDlg::GetEncryptedSessionKey(bool noSerialUpdate) {
    const ui::ScriptValue key = Call("fnGetEncrypedSessionKey", {noSerialUpdate ? "1" : "0"});
    return key.type() == ui::ScriptValue::Type::Text ? key.AsText() : std::string();
}

void CPalvoDlg::MissingController(const char* name) {
    std::fprintf(stderr, "CPalvoDlg: no controller %s\n", name);
    std::fflush(stderr);
    std::abort();
}

void CPalvoDlg::BindShellRows() {
    ui::WindowMaps& maps = Maps();
    // Closing goes through RequestClose only.
    maps.OnMessage(platform::WM_CLOSE, [](platform::Message&) { return int64_t{0}; });
    maps.OnMessage(platform::WM_APPEXIT, [this](platform::Message&) {
        OnAppExit();
        return int64_t{0};
    });
    maps.OnMessage(platform::WM_EXITREPORTED, [this](platform::Message&) {
        OnExitReported();
        return int64_t{0};
    });
}

bool CPalvoDlg::OnInitDialog() {
    CPalvoBaseHtml::OnInitDialog();
    platform::Windows().g_hMainWnd = GetSafeHwnd();
    // The program's icon for the task bar and the window switcher: the main
    // window's own, and every later window's.
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/palvo/png/1229", nullptr)) {
        if (GtkWindow* win = GetGtkWindow()) gtk_window_set_icon(win, icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    for (const auto& c : m_controllers) c->OnWindowCreated();
    return true;
}

// ---- Page start ----

void CPalvoDlg::OnDocumentComplete(const std::string& strURL) {
    CPalvoBaseHtml::OnDocumentComplete(strURL);
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    const WindowRect r = PlaceLoginWindow(w, h);
    if (!IsEngineRecentEnough(webkit_get_major_version(), webkit_get_minor_version())) {
        GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                                kEngineTooOldText);
        gtk_window_set_title(GTK_WINDOW(box), "tarevo");
        platform::ModalLoopScope modal;
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        platform::PostMessage(GetSafeHwnd(), platform::WM_APPEXIT);
        return;
    }
    MoveWindow(r.left, r.top, kMainWidth, kMainHeight);
    ui::SetRoundedRegionMain(GetSafeHwnd());

    Accounts().LoadAccounts();
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    m_lastInitArgs = BuildInitArgs(BuildUsersJson(Accounts().g_vecAccounts), cfg);
    Call("fnInit", m_lastInitArgs);
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
    for (const auto& c : m_controllers) c->OnPageComplete();
}

void CPalvoDlg::OnPageReloaded() {
    // The accounts as they are now: one deleted since the start must not
    // come back, with its remembered password, in the login box.
    if (m_lastInitArgs.size() > kInitUsersArg)
        m_lastInitArgs[kInitUsersArg] = BuildUsersJson(Accounts().g_vecAccounts);
    Call("fnInit", m_lastInitArgs);
    for (const auto& c : m_controllers) c->OnPageReloaded();
}

// ---- Window placement ----

void CPalvoDlg::SwitchToMainPage() {
    DestroyBorder();
    // Nearly invisible until its fade-in: the window does not jump across the
    // screen as it was shown at the login.
    SetLayeredAlpha(2);
    int left = 0, top = 0;
    if (!Accounts().g_vecAccounts.empty()) {
        left = Accounts().g_vecAccounts.front().m_nLeft;
        top = Accounts().g_vecAccounts.front().m_nTop;
    }
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    m_rcWindow = PlaceMainWindow(left, top, w, h);
    MoveWindow(m_rcWindow.left, m_rcWindow.top, kMainWidth, kMainHeight);
    if (GtkWindow* win = GetGtkWindow()) gtk_window_set_keep_above(win, model::Session().g_Options.palvo_opt_alwaystopmost != 0);
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

// The menus, the card and the exit's saved place all start from m_rcWindow.
void CPalvoDlg::RememberWindowRect() {
    int x = 0, y = 0, cx = 0, cy = 0;
    GetWindowRect(&x, &y, &cx, &cy);
    if (cx <= 0 || cy <= 0) {
        cx = kMainWidth;
        cy = kMainHeight;
    }
    m_rcWindow = {x, y, x + cx, y + cy};
}

void CPalvoDlg::BeforeMove() {
    // The card was placed beside the old place.
    if (m_faces.info) m_faces.info->CloseInfoDlg();
}

int64_t CPalvoDlg::EndWindowDrag(int64_t wParam, int64_t lParam) {
    CPalvoBaseHtml::EndWindowDrag(wParam, lParam);
    RememberWindowRect();
    return 0;
}

void CPalvoDlg::OnWindowPosChanged(int x, int y) {
    const bool moved = x != m_ptLastPos.x || y != m_ptLastPos.y;
    if (moved) BeforeMove();
    CPalvoBaseHtml::OnWindowPosChanged(x, y);
    if (moved) RememberWindowRect();
}

// ---- Exit ----

std::atomic<int32_t> CPalvoDlg::g_bExitRequested{0};
std::atomic<int32_t> CPalvoDlg::s_bRestartRequested{0};

namespace {

// One datagram to a loopback port of our own, from a fresh socket; nothing
// when the port is unknown or no socket can be had.
void SendWakeUp(int32_t port, const std::vector<uint8_t>& bytes) {
    if (port <= 0 || port > 65535) return;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    ::close(s);
}

// The receiving threads block in their sockets: a datagram lets each see the
// closing flag.
void WakeReceivers(net::EngineState& e) {
    SendWakeUp(e.g_nPortLocal, {net::TYPE_CLOSETHREAD});
    std::vector<uint8_t> player(104 + 1200, 0);
    player[0] = net::TYPE_CLOSETHREAD;
    for (int i = 0; i < 4; ++i) player[16 + i] = 0xFF;  // int32 -1
    SendWakeUp(e.g_nPortVideoPlayer, player);
    SendWakeUp(e.g_nPortAudioPlayer, player);
    std::vector<uint8_t> file(96 + 1200, 0);
    file[0] = net::TYPE_CLOSETHREAD;
    file[2] = file[3] = file[4] = file[5] = 0xFF;
    SendWakeUp(e.g_nPortFileReceiver, file);
}

}  // namespace

void CPalvoDlg::RequestClose(int) {
    m_faces.info->CloseInfoDlg();
    if (m_bAppClosing) return;
    g_bExitRequested = 1;
    if (!CloseAllChatWindows()) {
        // A chat window refused: the program goes on.
        g_bExitRequested = 0;
        return;
    }
    platform::PostMessage(GetSafeHwnd(), platform::WM_APPEXIT);
}

std::string OwnProgramFile() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    // A file replaced under the running program (a package upgrade) leaves
    // the link naming the old one "... (deleted)"; the new one is at the path.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted) && ::access(path.c_str(), X_OK) != 0) path.resize(path.size() - kDeleted.size());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return {};
    return path;
}

void CPalvoDlg::Relogin() {
    m_faces.info->CloseInfoDlg();
    if (m_bAppClosing) return;
    // Nothing could start again: the session goes on as it was.
    if (OwnProgramFile().empty()) return;
    if (!CloseAllChatWindows()) return;
    s_bRestartRequested = 1;
    platform::PostMessage(GetSafeHwnd(), platform::WM_APPEXIT);
}

void CPalvoDlg::OnAppExit() {
    if (m_bAppClosing) return;
    if (!m_bExitAsked) {
        m_bExitAsked = true;
        for (const auto& c : m_controllers) c->OnExitAsked();
    }
    // Work still on its way goes out first, for a bounded while; the window
    // goes at once.
    const std::function<void()> resume = [this] { OnAppExit(); };
    for (const auto& c : m_controllers)
        if (c->HoldsExit(resume)) {
            HideWindow();
            return;
        }
    int32_t expected = 0;
    if (!m_bAppClosing.compare_exchange_strong(expected, 1)) return;
    util::WriteLog("app exit");
    for (const auto& c : m_controllers) c->OnAppExit();
    // Every worker's wait ends; the receivers are woken to see it.
    platform::AppStop().Raise();
    WakeReceivers(EngineRt().State());
    for (const auto& c : m_controllers) c->OnAppStopped();
    bool reporting = false;
    if (g_bLoggedIn && model::Session().g_n64ServerLoginTime > 0) {
        // Nothing keeps sounding while the service is asked (up to the bound).
        if (m_faces.sound) m_faces.sound->StopSounds();
        ExitInputs in;
        {
            std::lock_guard lock(model::g_csGlobal);
            model::SessionState& s = model::Session();
            if (s.g_nDesktopView == 5) s.g_nDesktopView = s.g_nDesktopViewPrev;
            in.desktopView = s.g_nDesktopView;
            in.desktopViewBeforeNav = s.g_nDesktopViewPrev;
            in.desktopViewAtLogin = s.g_nDesktopViewAtLogin;
            in.defaultGroupId = s.g_nDefaultGroupId;
            in.defaultGroupIdAtLogin = s.g_nDefaultGroupIdAtLogin;
            in.recentContacts = model::RecentContactsToJson();
            in.recentContactsAtLogin = s.g_strRecentContactsJson;
            in.crowdNoticesRead = CrowdNoticeReadToJson();
            in.crowdNoticesReadAtLogin = s.g_strCrowdNoticeReadJson;
            in.statusInfo = s.g_strStatusInfo;
            in.statusInfoAtLogin = s.g_strStatusInfoAtLogin;
            in.options = s.g_Options;
            in.optionsAtLogin = s.g_OptionsAtLogin;
            in.pendingMessages = model::PendingMessagesToJson();
            in.hasPublicAddress = model::AddressesUnderLock().g_bHasPublicAddress;
        }
        m_lastExitArgs = BuildExitArgs(in);
        // The page answers whether its report went out; it then tells us when
        // the service has answered it (WM_EXITREPORTED).
        if (m_bDocComplete) reporting = Call("fnAppExit", m_lastExitArgs).AsBool();
        Accounts().SaveWindowPos(m_rcWindow.left, m_rcWindow.top);
    }
    HideWindow();
    DestroyBorder();
    // Nothing on its way: the final step comes at once, from the loop.
    StartTimer(TIMER_FINALEXIT, reporting ? m_nFinalExitMs : 0);
}

void CPalvoDlg::OnExitReported() {
    // Only while the exit waits for it: a late answer after the bound has
    // nothing left to end.
    if (!m_bAppClosing || !IsTimerRunning(TIMER_FINALEXIT)) return;
    StopTimer(TIMER_FINALEXIT);
    FinalExit();
}

void CPalvoDlg::FinalExit() {
    if (m_bFinalExitDone) return;
    m_bFinalExitDone = true;
    for (auto it = m_controllers.rbegin(); it != m_controllers.rend(); ++it) (*it)->OnFinalExit();
    // The task pool is freed after the workers have been joined (app/).
    platform::PostMessage(platform::Windows().g_hWndApp, platform::WM_HOSTCLOSE);
    util::WriteLog("*******************EXITED*******************");
}

}  // namespace mainwnd
