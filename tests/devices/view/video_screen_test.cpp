// The device setup screens: a preview without a camera hides its screen and
// reports once (the page's prompt shows instead of a black box), on the
// generated sources and on this machine's real device monitor; the speaker
// test plays from a fresh file each time and leaves none behind; the
// keep-awake ticks while a screen lives.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "devices_test_support.h"
#include "media/devices/view/message_sound.h"
#include "media/devices/view/video_screen.h"

using namespace media::devices;

namespace {

bool Exists(const std::string& path) { return !path.empty() && std::ifstream(path).good(); }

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

TEST(VideoScreen, FailedPreviewHidesTheScreenAndReportsOnce) {
    TestSourceFactory noCamera;
    noCamera.hasCamera = false;
    DeviceSourceFactory real;
    struct Case {
        const char* what;
        ISourceFactory* sources;
        ScreenMode mode;
    } cases[] = {
        {"no test camera, camera preview", &noCamera, ScreenMode::CameraPreview},
        {"no test camera, portrait preview", &noCamera, ScreenMode::PortraitPreview},
        {"this machine's devices", &real, ScreenMode::CameraPreview},
    };
    for (const auto& c : cases) {
        if (c.sources == &real && real.Find(DeviceCategory::Camera, 0)) continue;  // a machine with a camera
        GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(top), fixed);
        auto screen = std::make_unique<VideoScreen>(c.mode, *c.sources);
        gtk_fixed_put(GTK_FIXED(fixed), screen->Widget(), 16, 35);
        gtk_widget_show_all(top);
        int failed = 0;
        screen->SetOnPreviewFailed([&] { ++failed; });
        EXPECT_FALSE(screen->StartMode()) << c.what;
        EXPECT_EQ(failed, 1) << c.what;
        EXPECT_FALSE(gtk_widget_get_visible(screen->Widget())) << c.what;
        gtk_widget_show_all(top);  // an owner showing its page again keeps it hidden
        EXPECT_FALSE(gtk_widget_get_visible(screen->Widget())) << c.what;
        EXPECT_EQ(screen->SaveVideoSnapshot(false), "") << c.what;
        screen.reset();
        gtk_widget_destroy(top);
    }
}

// Every `everyMs` while the screen lives, and never after.
TEST(VideoScreen, KeepAwakeTicksWhileTheScreenLives) {
    TestSourceFactory sources;
    int ticks = 0;
    auto screen = std::make_unique<VideoScreen>(ScreenMode::LevelMeter, sources);
    EXPECT_FALSE(screen->KeepsAwake());
    screen->KeepAwake([&] { ++ticks; }, 20);
    EXPECT_TRUE(screen->KeepsAwake());
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    screen.reset();
    const int atEnd = ticks;
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(ticks, atEnd);
}

// What the speaker test and the new-message sound play is the program's
// WAVE resource 1436, written whole.
TEST(VideoScreen, TheSoundWrittenIsTheProgramsWaveResource) {
    const std::string path = std::string(g_get_tmp_dir()) + "/palvo_sound_" + std::to_string(::getpid()) + ".wav";
    ASSERT_TRUE(WriteMessageSound(path));
    auto bytes = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string written = bytes(path), shipped = bytes(std::string(PALVO_SOURCE_DIR) + "/pages/sound/1436.wav");
    ::unlink(path.c_str());
    EXPECT_GT(shipped.size(), 44u);
    EXPECT_EQ(written, shipped);
    EXPECT_EQ(written.substr(0, 4) + written.substr(8, 8), "RIFFWAVEfmt ");
    // No file where none can be made.
    EXPECT_FALSE(WriteMessageSound("/no/such/folder/sound.wav"));
}

TEST(VideoScreen, SpeakerTestUsesAFreshFileAndLeavesNone) {
    NEED_PRIVATE_PULSE();
    DeviceSourceFactory real;
    auto screen = std::make_unique<VideoScreen>(ScreenMode::TestSound, real);
    screen->SetSpeakerId(DevicePreference("test_spk"));
    ASSERT_TRUE(screen->StartMode());
    const std::string first = screen->TestSoundFile();
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(Exists(first)) << "the playing sound keeps no name on disk";
    ASSERT_TRUE(screen->PlayTestSound());
    const std::string second = screen->TestSoundFile();
    EXPECT_NE(second, first);
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
    screen.reset();
    EXPECT_FALSE(Exists(second));
}

}  // namespace
