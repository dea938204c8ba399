/*
 * Shows the About view and runs the self-update. An update request starts a worker thread that
 * downloads the package and reports back only by posting messages to the main window, whose
 * handlers then call the page. A percentage of 100 or more ends the download: the package is
 * checked, handed over to replace the running program, and the program restarts. The handlers and
 * the worker share m_cancel, a flag that outlives the controller because the worker holds its own
 * reference.
 */
#include "main/release_controller.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "main/accounts.h"
#include "main/core/main_menus.h"
#include "main/core/page_args.h"
#include "main/core/release_update.h"
#include "main/core/session.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/window_handles.h"
#include "util/log.h"
#include "util/paths.h"

namespace mainwnd {

namespace {

// A link that can't be read gives an empty string, which the hand-over step treats as a failure.
std::string RunningProgram() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

ReleaseController::ReleaseController(CPalvoDlg& dlg) : MainController(dlg) {}

ReleaseController::~ReleaseController() {
    // The worker may still be running when the controller goes; the flag tells it to stop.
    if (m_cancel) m_cancel->store(true);
}

// The download and the later check both take the path from here, so they must agree on it. A
// missing temp folder gives "", which callers have to test before use.
std::string ReleaseController::PackagePath() {
    const std::string temp = util::GetDataSubFolder("temp");
    return temp.empty() ? std::string() : temp + "/tarevo.bin";
}

void ReleaseController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    maps.OnMessage(platform::WM_UPDATETONEWRELEASE, [this](platform::Message&) -> int64_t {
        OnUpdateToNewRelease();
        return 0;
    });
    maps.OnMessage(platform::WM_CANCELUPDATETONEWRELEASE, [this](platform::Message&) -> int64_t {
        OnCancelUpdateToNewRelease();
        return 0;
    });
    maps.OnMessage(platform::WM_RELEASEDOWNLOADPERCENT, [this](platform::Message& m) -> int64_t {
        // The percentage travels in wParam; no payload object is attached.
        OnReleaseDownloadPercent(static_cast<int>(m.wParam));
        return 0;
    });
    maps.OnMessage(platform::WM_RELEASEDOWNLOADWAIT, [this](platform::Message&) -> int64_t {
        if (Dlg().m_bDocComplete) Dlg().Call("fnPromptReleaseDownloadWait", {kReleaseBusyText});
        return 0;
    });
    maps.OnClick("new_release_tip", [this] { DlgAbout(); });
}

void ReleaseController::BindCommands(ui::WindowMaps& maps) {
    maps.OnCommand(ID_SYS_ABOUT, [this] { DlgAbout(); });
}

void ReleaseController::DlgAbout() {
    if (!Dlg().m_bDocComplete) return;
    std::string version;
    {
        // The release fields of g_SysInfo are copied under g_csGlobal and the lock is let go
        // before the page is called.
        std::lock_guard lock(model::g_csGlobal);
        version = model::Session().g_SysInfo.release_version;
    }
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    const model::LoginReplyValues& r = model::Session().m_loginReply;
    Dlg().Call("fnDlgAbout", {"Tarevo", "1.56", "Bellwick", cfg.m_strAdviceEmail, std::to_string(r.g_nCurrentYear),
                              std::to_string(r.g_bHasNewRelease), version});
}

void ReleaseController::OnUpdateToNewRelease() {
    // A download still going gives way; it stops at its next block.
    if (m_cancel) m_cancel->store(true);
    // Each download gets a flag of its own. Resetting the old one to false instead would revive
    // the download that was just told to stop.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    ReleaseDownloadEnv env;
    {
        // The worker gets copies of the domain and size, so it needs no lock while it downloads.
        std::lock_guard lock(model::g_csGlobal);
        env.domain = model::Session().g_SysInfo.release_update_fs_domain;
        env.size = model::Session().g_SysInfo.release_update_size;
    }
    env.packagePath = PackagePath();
    // A program that is shutting down ends the download too, without anyone setting m_cancel.
    env.closing = [] { return platform::AppStop().IsRaised(); };
    env.percent = [](int p) { platform::PostToMainWindow(platform::WM_RELEASEDOWNLOADPERCENT, {}, p); };
    env.wait = [] { platform::PostToMainWindow(platform::WM_RELEASEDOWNLOADWAIT); };
    // env.cancel is a bare pointer, so the lambda also captures the shared_ptr: that keeps the
    // flag alive after m_cancel is replaced or the controller is destroyed.
    platform::StartThread("release download", [env, cancel = m_cancel]() mutable {
        env.cancel = cancel.get();
        // No folder for the package: the check finds none and says so.
        if (env.packagePath.empty()) {
            // Posting 100 leads to OnReleaseDownloadPercent, where the empty path counts as
            // Missing and the page shows the failure prompt.
            env.percent(100);
            return;
        }
        DownloadNewRelease(env);
    });
}

void ReleaseController::OnCancelUpdateToNewRelease() {
    // The worker deletes the package itself as soon as it sees the request.
    if (m_cancel) m_cancel->store(true);
    Dlg().Call("fnClearReleaseDownloading", {});
}

void ReleaseController::OnReleaseDownloadPercent(int percent) {
    if (!Dlg().m_bDocComplete) return;
    Dlg().Call("fnUpdateReleaseDownloadPercent", {std::to_string(percent)});
    // For example, 99 only moves the page's progress, while 100 goes on to the check.
    if (percent < 100) return;
    const std::string package = PackagePath();
    int64_t size = 0;
    {
        std::lock_guard lock(model::g_csGlobal);
        size = model::Session().g_SysInfo.release_update_size;
    }
    std::error_code ec;
    // The error code overload keeps a file that is already gone, such as an absent signature, from
    // throwing.
    auto drop = [&] {
        std::filesystem::remove(package, ec);
        std::filesystem::remove(package + ".sig", ec);
    };
    const ReleaseCheck check = package.empty() ? ReleaseCheck::Missing : VerifyReleasePackage(package, size, ReleasePublicKey());
    if (check != ReleaseCheck::Ok) {
        util::WriteLogF("release package refused: %d", static_cast<int>(check));
        Dlg().Call("fnPromptReleaseDownloadFailed", {});
        Dlg().Call("fnClearReleaseDownloading", {});
        drop();
        return;
    }
    // Read before the hand-over, because on Linux this link can gain a " (deleted)" suffix once
    // the running file has been replaced. The restart below needs the plain path.
    const std::string exe = RunningProgram();
    const std::string kept = util::GetDataSubFolder("release");
    const std::string keptPath = kept.empty() ? std::string() : kept + "/tarevo";
    // With no program path or no folder to keep the release in, HandOverToRelease isn't called at
    // all.
    switch (exe.empty() || keptPath.empty() ? HandOver::Failed : HandOverToRelease(package, exe, keptPath)) {
    case HandOver::Replaced:
        drop();
        // The restart is given a callback that posts WM_APPEXIT, so this instance leaves through
        // its message loop.
        RestartIntoRelease(exe, [] { platform::PostToMainWindow(platform::WM_APPEXIT); });
        return;
    case HandOver::NotWritable:
        drop();
        // The program file stays as it is here; the user is told where the new one was put.
        Dlg().Call("fnPromptReleaseDownloadWait", {"新版本已下载到：" + keptPath});
        return;
    case HandOver::Failed:
        Dlg().Call("fnClearReleaseDownloading", {});
        drop();
        return;
    }
}

}  // namespace mainwnd
