// The call's video screen in real windows: remote pictures fed from a
// player-like thread drawn scaled at the screen's place over a chat-window-
// sized parent, the self view with the generated camera in its corner, the
// swap and the full-size area and back, hiding, conference tiles, and a
// screen closed while frames still arrive. Pictures kept in tests/artifacts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "media/devices/view/call_screen.h"
#include "platform/idle_time.h"
#include "platform/keep_awake.h"
#include "media/frame_slot.h"
#include "media/media_receiver.h"
#include "media/vp8_coder.h"
#include "platform/gtk/window_shot.h"
#include "tests/platform/fake_screen_saver.h"
#include "tests/platform/private_bus.h"

using namespace media;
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

void Pump(int ms) { PumpUntil([] { return false; }, ms); }

// The parent: a plain window standing in for the chat window, grey like a page.
struct Parent {
    Rect at;
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    explicit Parent(const Rect& r) : at(r) {
        gtk_window_set_decorated(GTK_WINDOW(top), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(top), r.width, r.height);
        gtk_window_move(GTK_WINDOW(top), r.x, r.y);
        GtkWidget* area = gtk_drawing_area_new();
        g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                             cairo_set_source_rgb(cr, 0.85, 0.87, 0.9);
                             cairo_paint(cr);
                             return TRUE;
                         }),
                         nullptr);
        gtk_container_add(GTK_CONTAINER(top), area);
        gtk_widget_show_all(top);
    }
    ~Parent() { gtk_widget_destroy(top); }
    CallScreen::ParentRectFn RectFn() {
        return [this] { return at; };
    }
};

// The remote side's picture, as the receiver hands it over (rows from the
// bottom up): red, green / blue, white quadrants, top-left first.
VideoPicture Quadrants(int32_t w, int32_t h) {
    VideoPicture p;
    p.width = w;
    p.height = h;
    p.bgr.resize(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = p.bgr.data() + (static_cast<size_t>(h - 1 - y) * w + x) * 3;
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const uint8_t r = (!right && !bottom) || (right && bottom) ? 255 : 0;
            const uint8_t g = (right && !bottom) || (right && bottom) ? 255 : 0;
            const uint8_t b = (!right && bottom) || (right && bottom) ? 255 : 0;
            px[0] = b;
            px[1] = g;
            px[2] = r;
        }
    return p;
}

// Feeds a sink like a player thread, until stopped.
struct Feeder {
    std::atomic<bool> stop {false};
    std::atomic<int> ok {0}, refused {0};
    std::thread thread;
    Feeder(std::shared_ptr<IVideoSink> sink, VideoPicture picture)
        : thread([this, sink, picture] {
              while (!stop) {
                  if (sink->OnVideoFrame(picture) == SinkResult::Ok) ++ok;
                  else ++refused;
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~Feeder() {
        stop = true;
        thread.join();
    }
};

const guchar* Pixel(GdkPixbuf* pb, int x, int y) {
    return gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
}

::testing::AssertionResult IsColour(GdkPixbuf* pb, int x, int y, guchar r, guchar g, guchar b) {
    const guchar* p = Pixel(pb, x, y);
    auto near = [](guchar a, guchar e) { return (a > e ? a - e : e - a) < 40; };
    if (near(p[0], r) && near(p[1], g) && near(p[2], b)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << int(p[0]) << "," << int(p[1]) << ","
                                         << int(p[2]) << " not " << int(r) << "," << int(g) << "," << int(b);
}

// The quadrants drawn in r (relative to the picture): a point inside each.
void ExpectQuadrants(GdkPixbuf* pb, const Rect& r) {
    const int qx = r.width / 4, qy = r.height / 4;
    EXPECT_TRUE(IsColour(pb, r.x + qx, r.y + qy, 255, 0, 0));
    EXPECT_TRUE(IsColour(pb, r.Right() - qx, r.y + qy, 0, 255, 0));
    EXPECT_TRUE(IsColour(pb, r.x + qx, r.Bottom() - qy, 0, 0, 255));
    EXPECT_TRUE(IsColour(pb, r.Right() - qx, r.Bottom() - qy, 255, 255, 255));
}

// Distinct strong colours in the area: the generated camera's colour bars
// give several.
int StrongColours(GdkPixbuf* pb, const Rect& r) {
    std::set<int> seen;
    for (int y = r.y; y < r.Bottom(); y += 2)
        for (int x = r.x; x < r.Right(); x += 2) {
            const guchar* p = Pixel(pb, x, y);
            auto level = [](guchar c) { return c > 170 ? 1 : (c < 40 ? 0 : -1); };
            const int a = level(p[0]), b = level(p[1]), c = level(p[2]);
            if (a >= 0 && b >= 0 && c >= 0 && (a | b | c)) seen.insert(a * 4 + b * 2 + c);
        }
    return static_cast<int>(seen.size());
}

Rect Relative(const Rect& r, const Rect& to) { return {r.x - to.x, r.y - to.y, r.width, r.height}; }

// The parent window as it is drawn, with what lies over it: the screen and
// its self view are part of it.
GdkPixbuf* Shot(Parent& parent, CallScreen&, const char* name) {
    Pump(300);
    GdkPixbuf* pb = shot::DrawWindow(parent.top);
    if (pb) shot::SavePng(pb, ArtifactsDir() + "/" + name);
    return pb;
}

TEST(CallScreen, RemoteFramesSelfViewSwapAndFullSize) {
    Parent parent({100, 60, 660, 530});
    int swapAsks = 0;
    CallScreen::Options opt;
    opt.attenderId = 8888888;
    opt.onFullSizeOff = [&] { ++swapAsks; };
    auto screen = std::make_unique<CallScreen>(GTK_WINDOW(parent.top), parent.RectFn(), opt);
    EXPECT_EQ(screen->RecvWidth(), 640);
    EXPECT_EQ(screen->AttenderId(), 8888888);

    // Before any picture and before the camera: the placeholder, no double
    // click asks for a swap without a self view.
    screen->SetVideoScreenRect(parent.at.x + 1, parent.at.y + 24, 421, 316);
    screen->LayoutVideoScreen();
    const Rect normal = {parent.at.x + 1, parent.at.y + 24, 421, 316};
    EXPECT_EQ(screen->ScreenRect(), normal);

    TestSourceFactory sources;
    std::atomic<int> sent {0};
    bool deviceOk = false;
    ASSERT_TRUE(screen->BuildLocalVideoGraph(
        sources, 0, [&](const uint8_t*, size_t len, int32_t w, int32_t h) { sent += len == size_t(w * h * 3 / 2); },
        deviceOk));
    EXPECT_TRUE(deviceOk);
    Feeder feeder(screen->VideoSink(), Quadrants(640, 480));
    screen->LayoutVideoScreen();
    ASSERT_TRUE(PumpUntil([&] {
        return screen->View().HasPicture() && screen->GetSelfView()->View().HasPicture() && sent > 0;
    }));
    const Rect corner = CornerViewRect(normal);
    EXPECT_EQ(screen->GetSelfView()->WindowRect(), corner);

    GdkPixbuf* pb = Shot(parent, *screen, "call_screen_remote_large.png");
    ASSERT_TRUE(pb);
    ExpectQuadrants(pb, {1, 24, 421 - 45, 316});  // left of the self view
    EXPECT_GE(StrongColours(pb, Relative(corner, parent.at)), 3) << "the camera in the corner";
    g_object_unref(pb);

    // The owner swaps on the screen's double click.
    GdkEvent* ev = gdk_event_new(GDK_2BUTTON_PRESS);
    ev->button.button = 1;
    ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(screen->View().Widget())));
    gtk_widget_event(screen->View().Widget(), ev);
    gdk_event_free(ev);
    EXPECT_EQ(swapAsks, 1);
    screen->SetLayoutFrozen(true);
    screen->ToggleVideoFullSize(false);
    screen->SetLayoutFrozen(false);
    EXPECT_FALSE(screen->RemoteLarge());
    EXPECT_EQ(screen->GetSelfView()->WindowRect(), normal);
    EXPECT_EQ(screen->ScreenRect(), corner);
    screen->LayoutVideoScreen();  // the layout keeps the swapped places
    EXPECT_EQ(screen->GetSelfView()->WindowRect(), normal);
    EXPECT_EQ(screen->ScreenRect(), corner);
    pb = Shot(parent, *screen, "call_screen_swapped.png");
    ASSERT_TRUE(pb);
    EXPECT_GE(StrongColours(pb, {1, 24, 300, 316}), 5) << "the camera large";
    ExpectQuadrants(pb, Relative(corner, parent.at));
    g_object_unref(pb);

    // Full size while swapped: the camera takes 640 x 480, the remote
    // picture its corner; then the remote picture large again.
    screen->SetFullSize(true);
    const Rect full = {parent.at.x + 1, parent.at.y + 24, 640, 480};
    EXPECT_EQ(screen->GetSelfView()->WindowRect(), full);
    EXPECT_EQ(screen->ScreenRect(), CornerViewRect(full));
    screen->ToggleVideoFullSize(false);
    EXPECT_EQ(screen->ScreenRect(), full);
    EXPECT_EQ(screen->GetSelfView()->WindowRect(), CornerViewRect(full));
    pb = Shot(parent, *screen, "call_screen_full_size.png");
    ASSERT_TRUE(pb);
    ExpectQuadrants(pb, {1, 24, 640 - 45, 480});
    EXPECT_GE(StrongColours(pb, Relative(CornerViewRect(full), parent.at)), 3);
    g_object_unref(pb);

    // And back to the normal area.
    screen->SetFullSize(false);
    EXPECT_EQ(screen->ScreenRect(), normal);
    EXPECT_EQ(screen->GetSelfView()->WindowRect(), corner);

    // The chat window moved: a frozen layout stays, the next one follows.
    parent.at.x += 30;
    screen->SetLayoutFrozen(true);
    screen->LayoutVideoScreen();
    EXPECT_EQ(screen->ScreenRect(), normal);
    screen->SetLayoutFrozen(false);
    screen->LayoutVideoScreen();
    const Rect moved = {normal.x + 30, normal.y, 421, 316};
    EXPECT_EQ(screen->ScreenRect(), moved);
    EXPECT_EQ(screen->GetSelfView()->WindowRect(), CornerViewRect(moved));
    parent.at.x -= 30;
    screen->LayoutVideoScreen();

    // Hidden, the self view only records a new size; shown again it comes
    // back where it was.
    screen->HideVideoScreen();
    EXPECT_FALSE(gtk_widget_get_visible(screen->Window()));
    EXPECT_FALSE(gtk_widget_get_visible(screen->GetSelfView()->Window()));
    screen->GetSelfView()->MoveSelfView(5, 5, 60, 40);
    EXPECT_FALSE(gtk_widget_get_visible(screen->GetSelfView()->Window()));
    screen->ShowVideoScreen();
    EXPECT_TRUE(gtk_widget_get_visible(screen->Window()));
    EXPECT_EQ(screen->GetSelfView()->WindowRect(), (Rect {corner.x, corner.y, 60, 40}));

    // Closing while the player thread still delivers: later frames are
    // refused, nothing is drawn into a window that is gone.
    const int before = feeder.refused;
    screen.reset();
    Pump(100);
    ASSERT_TRUE(PumpUntil([&] { return feeder.refused > before + 3; }));
}

// The media core's road: VP8 frames of the quadrant picture decoded by a
// call's receiver on a player-like thread and drawn by the screen; the call's
// snapshot button gets the 640 x 480 picture.
TEST(CallScreen, ReceiverDecodesIntoTheScreen) {
    const int32_t w = 640, h = 480;
    // Red, green / blue, white in full-range I420.
    const uint8_t yuv[4][3] = {{76, 85, 255}, {150, 44, 21}, {29, 255, 107}, {255, 128, 128}};
    std::vector<uint8_t> i420(w * h * 3 / 2);
    uint8_t* U = i420.data() + w * h;
    uint8_t* V = U + (w / 2) * (h / 2);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int q = (y >= h / 2) * 2 + (x >= w / 2);
            i420[y * w + x] = yuv[q][0];
            if (y % 2 == 0 && x % 2 == 0) {
                U[(y / 2) * (w / 2) + x / 2] = yuv[q][1];
                V[(y / 2) * (w / 2) + x / 2] = yuv[q][2];
            }
        }
    VP8EncoderState encoder;
    ASSERT_TRUE(encoder.Init(w, h, CaptureKind::I420));
    std::vector<MediaFrameSlot> frames(6);
    for (size_t i = 0; i < frames.size(); ++i) {
        size_t len = 0;
        bool key = false;
        ASSERT_TRUE(encoder.Encode(i420.data(), i420.size(), frames[i].m_abFrame.data(), kFrameMax, len, key));
        frames[i].m_nTotal = static_cast<int32_t>(len);
        frames[i].m_bFlag = key;
        frames[i].m_nRecvSeq = static_cast<int32_t>(i);
    }

    Parent parent({100, 60, 660, 530});
    auto screen = std::make_unique<CallScreen>(GTK_WINDOW(parent.top), parent.RectFn(), CallScreen::Options {});
    screen->SetVideoScreenRect(parent.at.x + 1, parent.at.y + 24, 421, 316);
    screen->LayoutVideoScreen();
    std::shared_ptr<IVideoSink> sink = screen->VideoSink();
    MediaReceiver receiver(true, sink.get(), nullptr, [] { return false; });
    std::atomic<int> delivered {0};
    std::atomic<bool> stop {false};
    std::thread player([&] {
        for (size_t i = 0; !stop; i = (i + 1) % frames.size()) {
            if (receiver.DeliverVideoFrame(frames[i])) ++delivered;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return delivered > 3 && screen->View().HasPicture(); }));
    GdkPixbuf* pb = Shot(parent, *screen, "call_screen_received.png");
    ASSERT_TRUE(pb);
    ExpectQuadrants(pb, {1, 24, 421, 316});
    g_object_unref(pb);

    const std::string path = screen->SaveVideoSnapshot(true);
    ASSERT_FALSE(path.empty());
    int sw = 0, sh = 0;
    EXPECT_TRUE(gdk_pixbuf_get_file_info(path.c_str(), &sw, &sh));
    EXPECT_EQ(sw, 640);
    EXPECT_EQ(sh, 480);
    std::remove(path.c_str());

    // The screen goes first, the receiver keeps delivering into its sink.
    screen.reset();
    Pump(50);  // a delivery that was under way when it closed counts
    const int before = delivered;
    Pump(150);
    stop = true;
    player.join();
    EXPECT_EQ(delivered, before) << "no frame is taken once the screen is gone";
    EXPECT_FALSE(receiver.Failed()) << "a closed screen refuses, it does not silence the receiver";
}

// The self view alone: the placeholder before the camera runs, then the
// camera, large in the full-size area and back; a double click on it asks
// the owner for the swap. The conference's own screen shows only its self
// view, in the middle of the tile grid, and sends 320 x 240.
TEST(CallScreen, SelfViewPlaceholderCameraAndConferenceMiddle) {
    Parent parent({100, 60, 660, 530});
    int swapAsks = 0;
    CallScreen::Options opt;
    opt.onFullSizeOff = [&] { ++swapAsks; };
    auto screen = std::make_unique<CallScreen>(GTK_WINDOW(parent.top), parent.RectFn(), opt);
    screen->SetVideoScreenRect(parent.at.x + 1, parent.at.y + 24, 421, 316);

    // A camera that gives no picture yet: the self view exists with the
    // placeholder, not black.
    TestSourceFactory noCamera;
    noCamera.hasCamera = false;
    bool deviceOk = true;
    EXPECT_FALSE(screen->BuildLocalVideoGraph(noCamera, 0, nullptr, deviceOk));
    EXPECT_FALSE(deviceOk);
    ASSERT_TRUE(screen->GetSelfView());
    screen->SetFullSize(true);
    screen->ToggleVideoFullSize(false);  // the self view large: 640 x 480
    const Rect full = {parent.at.x + 1, parent.at.y + 24, 640, 480};
    ASSERT_EQ(screen->GetSelfView()->WindowRect(), full);
    GdkPixbuf* pb = Shot(parent, *screen, "self_view_placeholder.png");
    ASSERT_TRUE(pb);
    const guchar* mid = Pixel(pb, 1 + 100, 24 + 100);
    EXPECT_GT(mid[0] + mid[1] + mid[2], 60) << "the placeholder, not black";
    EXPECT_EQ(StrongColours(pb, {1, 24, 500, 480}), 0);
    g_object_unref(pb);
    EXPECT_TRUE(screen->GetSelfView()->View().NoCamera()) << "the self view says there is no camera";

    // Now the generated camera, large in the full-size area.
    TestSourceFactory sources;
    ASSERT_TRUE(screen->BuildLocalVideoGraph(sources, 0, nullptr, deviceOk));
    ASSERT_TRUE(PumpUntil([&] { return screen->GetSelfView()->View().HasPicture(); }));
    EXPECT_FALSE(screen->GetSelfView()->View().NoCamera());
    pb = Shot(parent, *screen, "self_view_full_size.png");
    ASSERT_TRUE(pb);
    EXPECT_GE(StrongColours(pb, {1, 24, 560, 480}), 5);
    g_object_unref(pb);

    GdkEvent* ev = gdk_event_new(GDK_2BUTTON_PRESS);
    ev->button.button = 1;
    GtkWidget* selfWidget = screen->GetSelfView()->View().Widget();
    ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(selfWidget)));
    gtk_widget_event(selfWidget, ev);
    gdk_event_free(ev);
    EXPECT_EQ(swapAsks, 1);

    // Back: the normal area, the self view small in the remote picture's corner.
    screen->ToggleVideoFullSize(false);
    screen->SetFullSize(false);
    const Rect normal = {parent.at.x + 1, parent.at.y + 24, 421, 316};
    EXPECT_EQ(screen->ScreenRect(), normal);
    EXPECT_EQ(screen->GetSelfView()->WindowRect(), CornerViewRect(normal));
    screen.reset();

    CallScreen::Options own;
    own.smallCapture = true;
    CallScreen mine(GTK_WINDOW(parent.top), parent.RectFn(), own);
    std::atomic<int> small {0};
    ASSERT_TRUE(mine.BuildLocalVideoGraph(
        sources, 0, [&](const uint8_t*, size_t, int32_t w, int32_t h) { small += w == 320 && h == 240; }, deviceOk));
    mine.LayoutVideoScreen();
    ASSERT_TRUE(PumpUntil([&] { return small > 0 && mine.GetSelfView()->View().HasPicture(); }));
    EXPECT_EQ(mine.GetSelfView()->WindowRect(), (Rect {parent.at.x + 189, parent.at.y + 165, 45, 34}));
    EXPECT_FALSE(gtk_widget_get_visible(mine.Window()));
    mine.ToggleVideoFullSize(false);  // no swap for the own conference screen
    EXPECT_TRUE(mine.RemoteLarge());
}

// Tiles in the 2 x 2 grid, each with its attender's picture, and an audio
// screen that never shows.
TEST(CallScreen, ConferenceTilesAndAnAudioScreen) {
    Parent parent({100, 60, 425, 345});
    std::vector<std::unique_ptr<CallScreen>> tiles;
    std::vector<std::unique_ptr<Feeder>> feeders;
    for (int i = 0; i < 4; ++i) {
        CallScreen::Options opt;
        opt.smallReceive = true;
        opt.tileIndex = i;
        opt.attenderId = 1000 + i;
        opt.hoverHole = i == 0;  // as on the conference creator's window
        tiles.push_back(std::make_unique<CallScreen>(GTK_WINDOW(parent.top), parent.RectFn(), opt));
        tiles.back()->ShapeConferenceTile(true);
        feeders.push_back(std::make_unique<Feeder>(tiles.back()->VideoSink(), Quadrants(320, 240)));
    }
    EXPECT_EQ(tiles[3]->ScreenRect(), (Rect {parent.at.x + 212, parent.at.y + 183, 210, 158}));
    EXPECT_EQ(tiles[0]->ScreenRect(), (Rect {parent.at.x + 1, parent.at.y + 24, 210, 158}));
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& t : tiles)
            if (!t->View().HasPicture()) return false;
        return true;
    }));
    Pump(300);
    GdkPixbuf* pb = shot::DrawWindow(parent.top);
    ASSERT_TRUE(pb);
    shot::SavePng(pb, ArtifactsDir() + "/call_screen_tiles.png");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ExpectQuadrants(pb, Relative(tiles[i]->ScreenRect(), parent.at));
    }
    g_object_unref(pb);

    // Hovering the creator's tile opens the hole over the page's delete
    // control: the pointer there is over the parent, not the tile; leaving
    // the tile closes it again.
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkScreen* gscreen = gdk_display_get_default_screen(display);
    const Rect t0 = tiles[0]->ScreenRect(), hole = ConferenceTileHoverHole();
    auto windowAt = [&](int x, int y) {
        gdk_device_warp(pointer, gscreen, x, y);
        Pump(60);
        return gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    };
    EXPECT_EQ(windowAt(t0.x + hole.x + 20, t0.y + hole.y + 20), gtk_widget_get_window(tiles[0]->View().Widget()));
    gdk_device_warp(pointer, gscreen, t0.x + 20, t0.y + 20);
    ASSERT_TRUE(PumpUntil([&] { return tiles[0]->HoleOpen(); }, 2000));
    GdkWindow* under = windowAt(t0.x + hole.x + 20, t0.y + hole.y + 20);
    EXPECT_TRUE(under == gtk_widget_get_window(parent.top) || gdk_window_get_toplevel(under) == gtk_widget_get_window(parent.top));
    EXPECT_TRUE(tiles[0]->HoleOpen()) << "still inside the tile's rectangle";
    // The chat window's border sync has its tiles follow it every second: a
    // hole the pointer rests in stays open through it (a click there is for
    // the page's control, not for the tile).
    tiles[0]->ShapeConferenceTile(false);
    EXPECT_TRUE(tiles[0]->HoleOpen()) << "closed by following the window";
    under = windowAt(t0.x + hole.x + 20, t0.y + hole.y + 20);
    EXPECT_TRUE(under == gtk_widget_get_window(parent.top) || gdk_window_get_toplevel(under) == gtk_widget_get_window(parent.top));
    gdk_device_warp(pointer, gscreen, 5, 5);
    EXPECT_TRUE(PumpUntil([&] { return !tiles[0]->HoleOpen(); }, 2000));
    EXPECT_EQ(windowAt(t0.x + hole.x + 20, t0.y + hole.y + 20), gtk_widget_get_window(tiles[0]->View().Widget()));
    EXPECT_FALSE(tiles[1]->HoleOpen());
    // A quick hand: onto the tile's edge and on to the control before the
    // tile reads its events, whose motions then merge into the last one, in
    // the box. Coming onto the tile opens the hole all the same.
    gdk_device_warp(pointer, gscreen, t0.x + t0.width / 2, t0.y + 10);
    gdk_device_warp(pointer, gscreen, t0.x + hole.x + 20, t0.y + hole.y + 20);
    EXPECT_TRUE(PumpUntil([&] { return tiles[0]->HoleOpen(); }, 2000)) << "the hole stays shut for a quick hand";
    gdk_device_warp(pointer, gscreen, 5, 5);
    EXPECT_TRUE(PumpUntil([&] { return !tiles[0]->HoleOpen(); }, 2000));

    // An attender gone: its tile is marked, and a second later the owner
    // is told to destroy it.
    bool destroyed = false;
    tiles[2]->MarkForDestroy([&] {
        destroyed = true;
        feeders[2].reset();
        tiles[2].reset();
    });
    EXPECT_EQ(tiles[2]->AttenderId(), -1);
    EXPECT_TRUE(PumpUntil([&] { return destroyed; }, 3000));
    feeders.clear();
    tiles.clear();

    CallScreen::Options audio;
    audio.mode = ScreenMode::Audio;
    CallScreen screen(GTK_WINDOW(parent.top), parent.RectFn(), audio);
    screen.SetVideoScreenRect(parent.at.x + 1, parent.at.y + 24, 421, 316);
    screen.LayoutVideoScreen();
    Pump(50);
    EXPECT_FALSE(gtk_widget_get_visible(screen.Window()));
    EXPECT_EQ(screen.ScreenRect(), Rect {});
}

}  // namespace

// The call keeps the desktop awake on a 50-second period while its screen
// exists, and not a moment after; the platform's zero move resets the
// display's idle time without moving the pointer.
TEST(CallScreen, KeepAwakeRunsWhileTheScreenExists) {
    EXPECT_EQ(CallScreen::Options {}.keepAwakeMs, 50000u);

    Parent parent({100, 60, 660, 530});
    int ticks = 0;
    CallScreen::Options opt;
    opt.keepAwake = [&] { ++ticks; };
    opt.keepAwakeMs = 100;
    auto screen = std::make_unique<CallScreen>(GTK_WINDOW(parent.top), parent.RectFn(), opt);
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }, 3000));
    screen.reset();
    const int atEnd = ticks;
    Pump(400);
    EXPECT_EQ(ticks, atEnd);

    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x0, &y0);
    Pump(1200);
    const int64_t before = platform::SystemIdleMs();
    if (before < 0) GTEST_SKIP() << "the display reports no idle time";
    EXPECT_GE(before, 1000);
    ASSERT_TRUE(platform::SendZeroMouseMove());
    Pump(100);
    EXPECT_LT(platform::SystemIdleMs(), before - 500);
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x1, &y1);
    EXPECT_EQ(x1, x0);
    EXPECT_EQ(y1, y0);
}

// Under a Wayland desktop the X server's input does not reach the idle
// count: the same keep-awake asks the session's screen saver not to idle.
class CallScreenSessionBus : public platform::PrivateBusTest {};

TEST_F(CallScreenSessionBus, TheKeepAwakeAlsoHoldsTheScreenSaversInhibit) {
    // The program's session bus is this one (its first use is below).
    g_setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);
    GDBusConnection* saverBus = Connect();
    ASSERT_TRUE(saverBus);
    ASSERT_TRUE(Own(saverBus, "org.freedesktop.ScreenSaver"));
    platform::FakeScreenSaver saver(saverBus);
    platform::SendZeroMouseMove();
    ASSERT_TRUE(PumpUntil([&] { return saver.inhibits == 1; }));
    EXPECT_EQ(saver.app, "Tarevo");
    // The next tick holds it on; nothing is asked twice or given back.
    platform::SendZeroMouseMove();
    Pump(300);
    EXPECT_EQ(saver.inhibits, 1);
    EXPECT_EQ(saver.uninhibits, 0);
    g_object_unref(saverBus);
}
