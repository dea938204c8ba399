// Without a camera the view of the own camera says so in words, at the
// sizes it is shown at (the call's video area, the self view in its corner,
// the set-up preview), and a view that merely waits for its first picture
// shows only the outline. Pictures kept in tests/artifacts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <thread>

#include "media/devices/view/video_view.h"
#include "platform/gtk/window_shot.h"

using namespace media::devices;

namespace {

void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The view alone in a window of its size, drawn and kept as `name`.
GdkPixbuf* ShotOfView(ScreenMode mode, int w, int h, bool noCamera, const std::string& name) {
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_resizable(GTK_WINDOW(top), FALSE);
    VideoView view(mode);
    view.SetNoCamera(noCamera);
    gtk_widget_set_size_request(view.Widget(), w, h);
    gtk_container_add(GTK_CONTAINER(top), view.Widget());
    gtk_widget_show_all(top);
    Pump(300);
    GdkPixbuf* pb = shot::DrawWindow(top);
    if (pb) {
        const std::string dir = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts";
        g_mkdir_with_parents(dir.c_str(), 0755);
        shot::SavePng(pb, dir + "/" + name);
    }
    gtk_widget_destroy(top);
    return pb;
}

// Pixels as light as the words (the placeholder's ground and outline are dark).
int LightPixels(GdkPixbuf* pb) {
    int n = 0;
    const int ch = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < gdk_pixbuf_get_height(pb); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pb); ++x) {
            const guchar* p = gdk_pixbuf_get_pixels(pb) + y * stride + x * ch;
            n += p[0] > 140 && p[1] > 140 && p[2] > 140;
        }
    return n;
}

TEST(NoCamera, TheOwnCamerasViewSaysSoInWords) {
    struct Case {
        const char* name;
        ScreenMode mode;
        int w, h;
        int minLight;  // pixels of the words at least
    } cases[] = {
        {"video_area", ScreenMode::Video, 421, 316, 150},
        {"self_view", ScreenMode::Video, 45, 34, 25},
        {"setup_preview", ScreenMode::CameraPreview, 240, 180, 100},
    };
    for (const Case& c : cases) {
        const std::string base = std::string("no_camera_") + c.name;
        GdkPixbuf* words = ShotOfView(c.mode, c.w, c.h, true, base + ".png");
        GdkPixbuf* waiting = ShotOfView(c.mode, c.w, c.h, false, base + "_waiting.png");
        ASSERT_TRUE(words && waiting) << c.name;
        EXPECT_EQ(gdk_pixbuf_get_width(words), c.w) << c.name;
        EXPECT_GE(LightPixels(words), c.minLight) << c.name << ": the words are drawn";
        EXPECT_EQ(LightPixels(waiting), 0) << c.name << ": waiting for a picture shows only the outline";
        g_object_unref(words);
        g_object_unref(waiting);
    }
}

}  // namespace
