// The A/V set-up on the real program: once the login view is shown the
// "音视频设置(&S)..." command opens the page's panel, the page's timed
// calls lay the camera preview and the level meter over it (generated
// sources, the private sound server for the speaker test), and a picture of
// the main window with its screens is kept. Then the same without a camera:
// the preview's screen stays hidden and the page shows the prompt. Last the
// profile form's camera: the portrait preview and its snapshot shown as the
// new portrait. Exits 0 when all of it held, 77 without a display.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/palvo_app.h"
#include "main/av_setup_controller.h"
#include "main/core/main_menus.h"
#include "main/palvo_dlg.h"
#include "media/devices/source_factory.h"
#include "media/devices/view/video_screen.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "private_pulse.h"
#include "platform/gtk/window_shot.h"
#include "tests/support/page_painted.h"
#include "ui/wnd_frame.h"

namespace {

int g_failures = 0;
devtest::PrivatePulse* g_pulse = nullptr;
media::devices::TestSourceFactory g_sources;

void Check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

class Driver : public app::StartupObserver {
public:
    void OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) override {
        m_dlg = &dlg;
        g_timeout_add(50, OnTick, this);
    }

private:
    static gboolean OnTick(gpointer self) { return static_cast<Driver*>(self)->Tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }
    std::string Eval(const std::string& js) { return m_dlg->CallScriptFunction("eval", {js}).AsText(); }
    int64_t Ms() const { return (g_get_monotonic_time() - m_at) / 1000; }
    void Phase(int p) {
        m_phase = p;
        m_at = g_get_monotonic_time();
    }
    mainwnd::AvSetupController& Av() { return m_dlg->Get<mainwnd::AvSetupController>(); }

    void Shot(const char* name) {
        // The screens lie over the page: the window's picture holds them.
        for (GtkWidget* view : {Av().CameraWidget(), Av().MeterWidget()})
            if (view && gtk_widget_get_visible(view))
                Check(gtk_widget_get_toplevel(view) == GTK_WIDGET(m_dlg->GetGtkWindow()), "a screen inside the window");
        GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(m_dlg->GetGtkWindow()));
        const std::string path = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts/" + name;
        Check(pb && shot::SavePng(pb, path), std::string("picture ") + path);
        if (pb) g_object_unref(pb);
        testsupport::ForgetPainted(m_dlg);
    }

    void Finish() {
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
    }

    bool Tick() {
        if (!m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd)) return false;
        // Never inside the program's wait for a page: a handler is half done there.
        if (platform::InPageWait()) return true;
        // A deadline only for a phase that went wrong.
        if (m_phase > 0 && Ms() > 60000) {
            Check(false, "phase " + std::to_string(m_phase) + " within 60 s");
            Finish();
            return false;
        }
        switch (m_phase) {
        case 0:
            if (m_dlg->IsMapped() && !m_dlg->LastInitArgs().empty() && Eval("typeof $") == "function") {
                media::devices::SetSources(&g_sources);
                Check(m_dlg->OnCommand(mainwnd::ID_SYS_AVSETUP), "the command opens the set-up");
                Phase(1);
            }
            return true;
        case 1: {
            // The page's calls at 200, 400 and 600 ms make the screens.
            auto* cam = Av().CameraScreen();
            if (!(cam && cam->View().HasPicture() && Av().MeterScreen() && Av().SoundScreen() &&
                  testsupport::PagePainted(m_dlg)))
                return true;
            Check(Eval("document.getElementById('av_setup_dlg') ? 'open' : ''") == "open", "the panel is open");
            Check(Eval("document.getElementById('av_camera').options[0].text") == "Test Camera", "the camera list");
            Shot("devices_av_setup_window.png");
            Eval("$('#av_setup_close').trigger('click')");
            Phase(2);
            return true;
        }
        case 2:
            if (Av().CameraScreen() || Av().MeterScreen() || Av().SoundScreen()) return true;
            Check(true, "closing the panel removes the screens");
            g_sources.hasCamera = false;
            m_dlg->OnCommand(mainwnd::ID_SYS_AVSETUP);
            Phase(3);
            return true;
        case 3: {
            // The failed preview is told on the page (the meter's microphone
            // may not have drawn yet in the picture: it opens in its own time).
            if (Av().PreviewFailures() == 0 ||
                Eval("$('#av_camera_prompt').is(':visible') ? $('#av_camera_prompt').text() : ''") != "未能打开摄像头" ||
                !testsupport::PagePainted(m_dlg))
                return true;
            Check(!gtk_widget_get_visible(Av().CameraScreen()->Widget()) && !gtk_widget_get_visible(Av().CameraWidget()),
                  "no box over the page");
            Check(Eval("$('#av_camera_prompt').is(':visible') ? $('#av_camera_prompt').text() : ''") == "未能打开摄像头",
                  "the page says the camera could not be opened");
            Check(Eval("document.getElementById('av_camera').options[0].text") == "无", "the none option");
            Shot("devices_av_setup_no_camera.png");
            Eval("$('#av_setup_close').trigger('click')");
            // The profile form's camera: the portrait preview, then its snapshot.
            g_sources.hasCamera = true;
            Eval("fnSetupBaseInfo('', '0', '0', '123456', 'me', '1', '', '', '', '', '', '0'); "
                 "$('#bi_from_camera').trigger('click')");
            Phase(4);
            return true;
        }
        case 4: {
            auto* cam = Av().CameraScreen();
            if (!(cam && cam->Mode() == media::devices::ScreenMode::PortraitPreview && cam->View().HasPicture() &&
                  testsupport::PagePainted(m_dlg)))
                return true;
            Shot("devices_portrait_camera.png");
            Eval("$('#bi_camera_ok').trigger('click')");
            Phase(5);
            return true;
        }
        case 5: {
            // OK ends the portrait preview (else the phase's deadline says so).
            if (Av().CameraScreen()) return true;
            const std::string file = Eval("g_baseinfo.portrait_file");
            int w = 0, h = 0;
            Check(!file.empty() && gdk_pixbuf_get_file_info(file.c_str(), &w, &h) && w == 216 && h == 248,
                  "the snapshot is a 216 x 248 portrait: " + file);
            Check(!file.empty() && Eval("$('#bi_portrait').attr('src')") == Eval("fnLocalFileUrl(g_baseinfo.portrait_file)"),
                  "the form shows it");
            if (!file.empty()) std::remove(file.c_str());
            Finish();
            return false;
        }
        }
        return false;
    }

    mainwnd::CPalvoDlg* m_dlg = nullptr;
    int m_phase = 0;
    int64_t m_at = 0;
};

}  // namespace

int main() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::printf("no display: skipped\n");
        return 77;
    }
    // Static: the program may end the process with exit(), which still
    // stops the server and removes its folder.
    static devtest::PrivatePulse pulse;
    g_pulse = &pulse;
    if (!pulse.Ok()) std::printf("no private sound server (%s): the speaker test plays nowhere\n", pulse.Why().c_str());
    static Driver driver;
    app::theApp.m_pObserver = &driver;
    app::theApp.InitInstance();
    media::devices::SetSources(nullptr);
    std::printf("%d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
