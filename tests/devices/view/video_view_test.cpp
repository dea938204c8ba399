// The video view in real windows: the camera preview, the portrait crop and
// its snapshot, the call screen with the self view in its corner, and the
// level meter, fed by the graphs with generated sources; a picture of each
// window is kept in tests/artifacts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "media/devices/media_graph.h"
#include "media/devices/view/video_view.h"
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

void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

// A top-level window holding views at fixed places.
struct Window {
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* fixed = gtk_fixed_new();
    Window(int w, int h) {
        gtk_window_set_default_size(GTK_WINDOW(top), w, h);
        gtk_window_set_resizable(GTK_WINDOW(top), FALSE);
        gtk_widget_set_size_request(fixed, w, h);
        gtk_container_add(GTK_CONTAINER(top), fixed);
    }
    ~Window() { gtk_widget_destroy(top); }
    void Put(VideoView& v, const Rect& r) {
        gtk_widget_set_size_request(v.Widget(), r.width, r.height);
        gtk_fixed_put(GTK_FIXED(fixed), v.Widget(), r.x, r.y);
    }
    GdkPixbuf* Shot(const char* name) {
        gtk_widget_show_all(top);
        Pump(300);
        GdkPixbuf* pb = shot::DrawWindow(top);
        if (pb) shot::SavePng(pb, ArtifactsDir() + "/" + name);
        return pb;
    }
};

guchar* Pixel(GdkPixbuf* pb, int x, int y) {
    return gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
}

// How many distinct strong colours (each channel near 0 or near 255) the
// area holds: the test picture's colour bars give several, black or a
// placeholder gives at most one.
int StrongColours(GdkPixbuf* pb, const Rect& r) {
    std::set<int> seen;
    for (int y = r.y; y < r.Bottom(); y += 3)
        for (int x = r.x; x < r.Right(); x += 3) {
            const guchar* p = Pixel(pb, x, y);
            auto level = [](guchar c) { return c > 170 ? 1 : (c < 40 ? 0 : -1); };
            const int a = level(p[0]), b = level(p[1]), c = level(p[2]);
            if (a >= 0 && b >= 0 && c >= 0 && (a | b | c)) seen.insert(a * 4 + b * 2 + c);
        }
    return static_cast<int>(seen.size());
}

TEST(VideoView, CameraPreviewShowsThePlaceholderThenTheCamera) {
    Window win(272, 230);
    VideoView view(ScreenMode::CameraPreview);
    const Rect at = SetupScreenRect(ScreenMode::CameraPreview);
    win.Put(view, at);
    GdkPixbuf* before = win.Shot("devices_preview_placeholder.png");
    ASSERT_TRUE(before);
    EXPECT_EQ(StrongColours(before, at), 0);
    const guchar* mid = Pixel(before, at.x + 5, at.y + 5);
    EXPECT_GT(mid[0] + mid[1] + mid[2], 0) << "the placeholder, not black";
    g_object_unref(before);

    TestSourceFactory sources;
    MediaGraph graph;
    ASSERT_TRUE(BuildPreviewGraph(graph, sources, 0, false, view.FrameFeed()));
    ASSERT_TRUE(PumpUntil([&] { return view.HasPicture(); }));
    GdkPixbuf* after = win.Shot("devices_camera_preview.png");
    graph.TearDown();
    ASSERT_TRUE(after);
    EXPECT_GE(StrongColours(after, at), 5);
    g_object_unref(after);
}

// The portrait preview shows the centred 0.87 crop of the camera's
// picture, and its snapshot is the 216 x 248 portrait.
TEST(VideoView, PortraitPreviewCropsAndSnapshots) {
    Window win(272, 310);
    VideoView view(ScreenMode::PortraitPreview);
    const Rect at = SetupScreenRect(ScreenMode::PortraitPreview);
    win.Put(view, at);
    EXPECT_EQ(view.SaveSnapshot(false), "") << "no picture yet";

    TestSourceFactory sources;
    MediaGraph graph;
    ASSERT_TRUE(BuildPreviewGraph(graph, sources, 0, false, view.FrameFeed()));
    ASSERT_TRUE(PumpUntil([&] { return view.HasPicture(); }));
    GdkPixbuf* shotPb = win.Shot("devices_portrait_preview.png");
    ASSERT_TRUE(shotPb);
    EXPECT_GE(StrongColours(shotPb, at), 4);
    g_object_unref(shotPb);

    GdkPixbuf* image = view.CurrentImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 208);  // int(240 x 0.87)
    EXPECT_EQ(gdk_pixbuf_get_height(image), 240);
    g_object_unref(image);

    const std::string path = view.SaveSnapshot(false);
    graph.TearDown();
    ASSERT_FALSE(path.empty());
    GdkPixbuf* portrait = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    ASSERT_TRUE(portrait);
    EXPECT_EQ(gdk_pixbuf_get_width(portrait), 216);
    EXPECT_EQ(gdk_pixbuf_get_height(portrait), 248);
    g_object_unref(portrait);
    unlink(path.c_str());
}

// A call screen at its place in a chat-window-sized area with the self
// view in its top-right corner; both show the camera picture (the remote
// picture stands in from the same test source), and a double click on the
// screen reaches its owner.
TEST(VideoView, CallScreenWithTheSelfViewInItsCorner) {
    Window win(423, 341);
    VideoView screen(ScreenMode::Video), self(ScreenMode::Video);
    const Rect screenAt = CallScreenRect(false), selfAt = CornerViewRect(screenAt);
    win.Put(screen, screenAt);
    win.Put(self, selfAt);
    int doubleClicks = 0;
    screen.SetOnDoubleClick([&] { ++doubleClicks; });

    TestSourceFactory sources;
    MediaGraph local;
    bool deviceOk = false;
    ASSERT_TRUE(BuildLocalVideoGraph(local, sources, 0, false, nullptr, self.FrameFeed(), deviceOk));
    MediaGraph remote;
    ASSERT_TRUE(BuildPreviewGraph(remote, sources, 0, false, screen.FrameFeed()));
    ASSERT_TRUE(PumpUntil([&] { return self.HasPicture() && screen.HasPicture(); }));
    GdkPixbuf* pb = win.Shot("devices_call_screen.png");
    ASSERT_TRUE(pb);
    EXPECT_GE(StrongColours(pb, {screenAt.x, screenAt.y + 40, 300, 200}), 5);
    EXPECT_GE(StrongColours(pb, selfAt), 3);
    g_object_unref(pb);

    GdkEvent* ev = gdk_event_new(GDK_2BUTTON_PRESS);
    ev->button.button = 1;
    ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(screen.Widget())));
    gtk_widget_event(screen.Widget(), ev);
    gdk_event_free(ev);
    EXPECT_EQ(doubleClicks, 1);
    local.TearDown();
    remote.TearDown();
}

// The meter draws the test tone's trace in green on black.
TEST(VideoView, LevelMeterDrawsTheTrace) {
    Window win(272, 350);
    VideoView view(ScreenMode::LevelMeter);
    const Rect at = SetupScreenRect(ScreenMode::LevelMeter);
    win.Put(view, at);
    TestSourceFactory sources;
    MediaGraph graph;
    ASSERT_TRUE(BuildMeterGraph(graph, sources, 0, view.MeterFeed()));
    Pump(600);
    GdkPixbuf* pb = win.Shot("devices_level_meter.png");
    graph.TearDown();
    ASSERT_TRUE(pb);
    int green = 0, rows = 0;
    int lastRow = -1;
    for (int y = at.y; y < at.Bottom(); ++y)
        for (int x = at.x; x < at.Right(); ++x) {
            const guchar* p = Pixel(pb, x, y);
            if (p[1] > 150 && p[0] < 80 && p[2] < 80) {
                ++green;
                if (y != lastRow) ++rows, lastRow = y;
            }
        }
    EXPECT_GT(green, 100);
    EXPECT_GT(rows, 10) << "a swinging trace crosses many rows";
    g_object_unref(pb);
}

}  // namespace
