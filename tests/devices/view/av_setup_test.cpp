// The main window's device setup screens, driven through the messages the
// page's calls post: the camera preview is replaced, not doubled; the meter
// draws; the speaker test plays from a fresh file; the portrait preview
// gives a 216 x 248 snapshot; a failed preview hides its screen and tells
// the main window; closing the panel removes everything. Pictures of the
// screens are kept in tests/artifacts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "devices_test_support.h"
#include "main/accounts.h"
#include "main/av_setup_controller.h"
#include "main/core/main_menus.h"
#include "main/core/session.h"
#include "main/peer_message.h"
#include "model/globals.h"
#include "model/settings.h"
#include "main/palvo_dlg.h"
#include "media/devices/view/video_screen.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "ui/param_blocks.h"
#include "ui/window_maps.h"
#include "platform/gtk/window_shot.h"

using namespace media::devices;

namespace {

std::string ArtifactsDir() {
    std::string dir = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts";
    g_mkdir_with_parents(dir.c_str(), 0755);
    return dir;
}

bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Exists(const std::string& path) { return !path.empty() && std::ifstream(path).good(); }

// The main window is never made here, so the screen's picture lies over no
// page: an offscreen window holds it for the picture, then lets it go.
void KeepPicture(GtkWidget* view, const char* name) {
    ASSERT_TRUE(view);
    ASSERT_FALSE(gtk_widget_get_parent(view)) << name;
    GtkWidget* holder = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(holder), view);
    gtk_widget_show_all(holder);
    PumpUntil([] { return false; }, 300);
    GdkPixbuf* pb = gtk_offscreen_window_get_pixbuf(GTK_OFFSCREEN_WINDOW(holder));
    gtk_container_remove(GTK_CONTAINER(holder), view);
    gtk_widget_destroy(holder);
    ASSERT_TRUE(pb) << name;
    int width = 0;
    gtk_widget_get_size_request(view, &width, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pb), width) << name;
    EXPECT_TRUE(shot::SavePng(pb, ArtifactsDir() + "/" + name));
    g_object_unref(pb);
}

struct AvSetup : testing::Test {
    TestSourceFactory sources;
    std::vector<uint32_t> toMain;
    platform::HWND mainWnd = platform::kNoWindow;
    std::unique_ptr<mainwnd::CPalvoDlg> dlg;

    void SetUp() override {
        SetSources(&sources);
        platform::RunPendingForTests();
        mainWnd = platform::RegisterWindow([this](platform::Message& m) -> int64_t {
            toMain.push_back(m.msg);
            return 0;
        });
        platform::Windows().g_hMainWnd = mainWnd;
        dlg = std::make_unique<mainwnd::CPalvoDlg>();
    }
    void TearDown() override {
        dlg.reset();
        platform::Windows().g_hMainWnd = platform::kNoWindow;
        platform::UnregisterWindow(mainWnd);
        SetSources(nullptr);
    }
    mainwnd::AvSetupController& Av() { return dlg->Get<mainwnd::AvSetupController>(); }

    // The page's call as its posted message reaches the window's row.
    void Deliver(uint32_t msg, std::unique_ptr<platform::Payload> payload, int64_t wParam = 0) {
        const ui::WindowMaps::MessageFn* row = dlg->Maps().FindMessage(msg);
        ASSERT_NE(row, nullptr) << msg;
        platform::Message m;
        m.msg = msg;
        m.payload = std::move(payload);
        m.wParam = wParam;
        (*row)(m);
    }
    void Camera(const std::string& value, int flag) {
        Deliver(platform::WM_AVCAMERACHANGE, platform::MakePayload<std::string>(value), flag);
    }
};

TEST_F(AvSetup, PreviewMeterAndSnapshotOneScreenEach) {
    Camera("test-camera", 0);
    VideoScreen* first = Av().CameraScreen();
    ASSERT_TRUE(first);
    Camera("test-camera", 0);
    VideoScreen* second = Av().CameraScreen();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Mode(), ScreenMode::CameraPreview);
    ASSERT_TRUE(PumpUntil([&] { return second->View().HasPicture(); }));
    KeepPicture(Av().CameraWidget(), "devices_setup_camera_preview.png");

    Deliver(platform::WM_AVMICROPHONECHANGE,
            platform::MakePayload<ui::StringPair>(ui::StringPair {"test-microphone", "Test Microphone"}));
    ASSERT_TRUE(Av().MeterScreen());
    EXPECT_EQ(Av().MeterScreen()->Mode(), ScreenMode::LevelMeter);
    KeepPicture(Av().MeterWidget(), "devices_setup_level_meter.png");

    // The portrait panel: the preferred camera, cropped, and its snapshot.
    Camera("", 1);
    ASSERT_EQ(Av().CameraScreen()->Mode(), ScreenMode::PortraitPreview);
    ASSERT_TRUE(PumpUntil([&] { return Av().CameraScreen()->View().HasPicture(); }));
    KeepPicture(Av().CameraWidget(), "devices_setup_portrait_preview.png");
    // Cropped from the camera's large picture: 0.87 of 480 wide.
    GdkPixbuf* crop = Av().CameraScreen()->View().CurrentImage();
    ASSERT_TRUE(crop);
    EXPECT_EQ(gdk_pixbuf_get_width(crop), 417);
    EXPECT_EQ(gdk_pixbuf_get_height(crop), 480);
    g_object_unref(crop);
    // Every screen of the panels keeps the desktop from idling under them.
    EXPECT_TRUE(Av().CameraScreen()->KeepsAwake());
    EXPECT_TRUE(Av().MeterScreen()->KeepsAwake());
    const std::string path = Av().SnapShot();
    ASSERT_FALSE(path.empty());
    GdkPixbuf* portrait = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    ASSERT_TRUE(portrait);
    EXPECT_EQ(gdk_pixbuf_get_width(portrait), 216);
    EXPECT_EQ(gdk_pixbuf_get_height(portrait), 248);
    g_object_unref(portrait);
    unlink(path.c_str());

    Deliver(platform::WM_AVEXIT, nullptr);
    EXPECT_FALSE(Av().CameraScreen());
    EXPECT_FALSE(Av().MeterScreen());
    EXPECT_EQ(Av().SnapShot(), "");
}

TEST_F(AvSetup, FailedPreviewIsReportedToTheMainWindow) {
    sources.hasCamera = false;
    Camera("test-camera", 0);
    ASSERT_TRUE(Av().CameraScreen());
    EXPECT_FALSE(gtk_widget_get_visible(Av().CameraScreen()->Widget()));
    platform::RunPendingForTests();
    EXPECT_EQ(toMain, std::vector<uint32_t> {platform::WM_VIDEOPREVIEWFAILED});
    Deliver(platform::WM_VIDEOPREVIEWFAILED, nullptr);
    EXPECT_EQ(Av().PreviewFailures(), 1);
    EXPECT_EQ(Av().SnapShot(), "");
}

TEST_F(AvSetup, SpeakerTestRepeatsFromFreshFilesAndExitRemovesThem) {
    NEED_PRIVATE_PULSE();
    Deliver(platform::WM_AVSPEAKERCHANGE, platform::MakePayload<std::string>("test_spk"));
    ASSERT_TRUE(Av().SoundScreen());
    const std::string first = Av().SoundScreen()->TestSoundFile();
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(Exists(first)) << "the playing sound keeps no name on disk";
    Deliver(platform::WM_AVSPEAKERCHANGE, platform::MakePayload<std::string>("test_spk"));
    const std::string second = Av().SoundScreen()->TestSoundFile();
    EXPECT_NE(second, first);
    EXPECT_FALSE(Exists(first));
    Deliver(platform::WM_AVEXIT, nullptr);
    EXPECT_FALSE(Av().SoundScreen());
    EXPECT_FALSE(Exists(second));
}

// The new-message sound goes the speaker test's road when the option
// allows it, and is heard on the speaker.
TEST_F(AvSetup, NewMessageSoundPlaysWhenTheOptionAllows) {
    NEED_PRIVATE_PULSE();
    auto& options = model::Session().g_Options;
    const auto before = options.palvo_opt_msg_sound;
    options.palvo_opt_msg_sound = 0;
    Av().PlayNewMessageSound();
    EXPECT_EQ(Av().MessageSoundFile(), "") << "the option is off";

    devtest::MonitorRecorder recorder(devtest::Pulse().Dir() + "/msg.raw");
    options.palvo_opt_msg_sound = 1;
    Av().PlayNewMessageSound();
    // The file goes as soon as the player has opened it.
    const std::string file = Av().MessageSoundFile();
    EXPECT_NE(file, "");
    PumpUntil([] { return false; }, 900);
    recorder.Stop();
    int peak = 0;
    for (int16_t v : recorder.Samples()) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 5000) << "the sound was not heard";
    options.palvo_opt_msg_sound = before;
    dlg.reset();  // the main window goes: so does the sound's file
    EXPECT_FALSE(Exists(file));
}

// The exit after a login silences the new-message sound in the exit
// handler itself, not when the program ends after the exit report: the
// chime is heard starting, then from the exit on the speaker is quiet (the
// rest of it would have rung on).
TEST_F(AvSetup, TheExitAfterALoginSilencesTheNewMessageSound) {
    NEED_PRIVATE_PULSE();
    auto& session = model::Session();
    const auto before = session.g_Options.palvo_opt_msg_sound;
    session.g_Options.palvo_opt_msg_sound = 1;
    session.g_n64ServerLoginTime = 1000;
    mainwnd::g_bLoggedIn = 1;

    constexpr int kRate = 22050, kLoud = 2000;
    constexpr size_t kNone = static_cast<size_t>(-1);
    devtest::MonitorRecorder recorder(devtest::Pulse().Dir() + "/exit.raw");
    auto loudFrom = [&](size_t from) {
        const auto heard = recorder.Samples();
        for (size_t i = from; i < heard.size(); ++i)
            if (std::abs(int(heard[i])) > kLoud) return i;
        return kNone;
    };
    Av().PlayNewMessageSound();
    ASSERT_TRUE(PumpUntil([&] { return loudFrom(0) != kNone; })) << "the chime never started";
    const size_t onset = loudFrom(0);
    const size_t atExit = recorder.Samples().size();
    dlg->OnAppExit();
    // The recorder may still be writing what played before the exit: a
    // tenth and a half of a second is left to it; the chime lasts 0.34 s.
    PumpUntil([] { return false; }, 700);
    recorder.Stop();
    const size_t quietFrom = atExit + kRate * 15 / 100;
    ASSERT_LT(quietFrom + kRate / 4, recorder.Samples().size()) << "the recording ended early";
    const size_t late = loudFrom(quietFrom);
    EXPECT_EQ(late, kNone)
        << "the chime still rang " << (late - onset) * 1000 / kRate << " ms after it began, "
        << (late - atExit) * 1000 / kRate << " ms after the exit";

    mainwnd::g_bLoggedIn = 0;
    session.g_n64ServerLoginTime = 0;
    session.g_Options.palvo_opt_msg_sound = before;
    platform::AppStop().ResetForTesting();
}

// The choice made in the panel is kept for the account on OK: written to
// its settings, read back, and selected in the lists the next time; the
// lists carry the test devices and the sound server's sinks.
TEST_F(AvSetup, TheChoiceIsKeptAndSelectedNextTime) {
    NEED_PRIVATE_PULSE();
    devtest::Pulse().Run("pactl load-module module-null-sink sink_name=second_spk >/dev/null");
    auto& accounts = mainwnd::Accounts();
    accounts.SaveAccounts("123456", 0);
    ASSERT_FALSE(accounts.g_vecAccounts.empty());
    EXPECT_TRUE(dlg->OnCommand(mainwnd::ID_SYS_AVSETUP));

    Camera("test-camera", 0);
    Deliver(platform::WM_AVMICROPHONECHANGE,
            platform::MakePayload<ui::StringPair>(ui::StringPair {"test-microphone", "Test Microphone"}));
    Deliver(platform::WM_AVSPEAKERCHANGE, platform::MakePayload<std::string>("second_spk"));
    const ui::WindowMaps::ClickFn* ok = dlg->Maps().FindClick("av_action_ok");
    ASSERT_NE(ok, nullptr);
    (*ok)();
    Deliver(platform::WM_AVEXIT, nullptr);

    accounts.LoadAccounts();
    ASSERT_FALSE(accounts.g_vecAccounts.empty());
    const model::AccountRecord& me = accounts.g_vecAccounts.front();
    EXPECT_EQ(static_cast<uint64_t>(me.m_n64PreferedCamera), DevicePreference("test-camera"));
    EXPECT_EQ(static_cast<uint64_t>(me.m_n64PreferedMicrophone), DevicePreference("test-microphone"));
    EXPECT_EQ(static_cast<uint64_t>(me.m_n64PreferedSpeaker), DevicePreference("second_spk"));

    const auto lists = mainwnd::AvSetupController::BuildDeviceLists(
        me.m_n64PreferedCamera, me.m_n64PreferedMicrophone, me.m_n64PreferedSpeaker);
    EXPECT_EQ(lists.cameras, "<option value=\"test-camera\" selected=\"selected\">Test Camera</option>");
    EXPECT_EQ(lists.microphones, "<option value=\"test-microphone\" selected=\"selected\">Test Microphone</option>");
    EXPECT_NE(lists.speakers.find("<option value=\"test_spk\">"), std::string::npos) << lists.speakers;
    EXPECT_NE(lists.speakers.find("<option value=\"second_spk\" selected=\"selected\">"), std::string::npos)
        << lists.speakers;
}

}  // namespace
