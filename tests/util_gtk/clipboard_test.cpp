/*
 * Runs the clipboard, image and folder chooser helpers against a real GTK display, and their plain
 * arithmetic against tables. Tests that need a display skip themselves without one. Those that
 * touch files use a fixture that points XDG_DATA_HOME at a private folder and puts the old value
 * back afterwards. The clipboard is state shared by the whole display, so a test sets its contents
 * before relying on them. The chooser blocks its caller, so timers on the main loop inspect and
 * close it from inside.
 */
#include "util/gtk/clipboard.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace util {
namespace {

namespace fs = std::filesystem;

bool HaveDisplay() {
    // The static keeps the first answer, so GTK is initialised at most once, and && skips that
    // when DISPLAY is unset.
    static const bool ok = std::getenv("DISPLAY") != nullptr && gtk_init_check(nullptr, nullptr);
    return ok;
}

// A private data folder for the files these helpers make.
class ClipboardFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart; leftovers under the
        // same id are cleared first.
        m_dir = fs::temp_directory_path() / ("clipboard_test_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied before setenv, which may invalidate the pointer from getenv. The flag beside it
        // tells an unset variable from an empty one, so TearDown can restore either state.
        m_oldData = old ? old : "";
        m_hadData = old != nullptr;
        ::setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    }
    void TearDown() override {
        if (m_hadData) ::setenv("XDG_DATA_HOME", m_oldData.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(m_dir);
    }
    // Where the image lookup searches below the data folder. SetUp does not create it, so a test
    // that needs files there makes it first.
    fs::path Temp() const { return m_dir / "tarevo" / "temp"; }
    size_t TempCount() const {
        // A directory_iterator on a missing folder would throw; a folder not yet made counts as
        // holding no files.
        if (!fs::exists(Temp())) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(Temp()), fs::directory_iterator()));
    }
    std::string WritePng(const std::string& name, int w, int h) {
        GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
        // The colour is read as RGBA, so the last byte FF makes the picture opaque.
        gdk_pixbuf_fill(p, 0x3366CCFF);
        std::string path = (m_dir / name).string();
        EXPECT_TRUE(gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr));
        g_object_unref(p);
        return path;
    }

    fs::path m_dir;
    std::string m_oldData;
    bool m_hadData = false;
};

TEST(FitImageToScreenTest, Table) {
    // The image, the screen, then the wanted size. 4000x1000 on a 1920 wide screen gives 1000 *
    // 1920 / 4000 = 480 high. 4000x4000 brought to 1920 wide is still 1920 high, over 1080, so it
    // ends at 1080x1080. An image that already fits is not enlarged.
    struct Case { int w, h, sw, sh, ww, wh; };
    const Case cases[] = {
        {4000, 1000, 1920, 1080, 1920, 480},
        {1000, 3000, 1920, 1080, 360, 1080},
        {500, 400, 1920, 1080, 500, 400},
        {4000, 4000, 1920, 1080, 1080, 1080},  // both steps
    };
    for (const Case& c : cases) {
        FittedSize f = FitImageToScreen(c.w, c.h, c.sw, c.sh);
        EXPECT_EQ(f.width, c.ww) << c.w << "x" << c.h;
        EXPECT_EQ(f.height, c.wh) << c.w << "x" << c.h;
    }
}

// Another program's text on the clipboard (a person's copy elsewhere): the
// program empties it all the same.
TEST_F(ClipboardFiles, EmptyingTakesAnotherProgramsTextAway) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    const std::string text = (m_dir / "copied.txt").string();
    // The temporary stream closes at the end of this statement, so the text is complete on disk
    // before the other program starts.
    std::ofstream(text) << "123456";
    const std::string owner = std::string(PALVO_SOURCE_DIR) + "/tests/support/clipboard_owner.py";
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/python3"), const_cast<gchar*>(owner.c_str()),
                     const_cast<gchar*>("--text-file"), const_cast<gchar*>(text.c_str()), nullptr};
    GPid pid = 0;
    gint out = -1;
    // Only the child's standard output is piped back. With the default flags GLib reaps the child
    // itself, so there is no waitpid here.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr,
                                         &out, nullptr, nullptr));
    // Its "owned" line: the text is on the clipboard.
    char line[16] = {};
    // Its pipe stays open while it runs: a line written in two pieces would
    // otherwise end it on a broken pipe, and its copy with it.
    ASSERT_GT(::read(out, line, sizeof line - 1), 0);
    // Shows that the other program's text really arrived; without it, the NoText after emptying
    // would prove nothing.
    EXPECT_EQ(ReadClipboardText().text, "123456");
    EmptyClipboard();
    EXPECT_EQ(ReadClipboardText().error, ClipboardTextError::NoText);
    ::kill(pid, SIGTERM);
    ::close(out);
    g_spawn_close_pid(pid);
}

TEST(FolderBrowserPlaceTest, CentredAcrossAndSixtyAboveTheMiddle) {
    struct Case { int sx, sy, sw, sh, w, h, x, y; };
    // x is sx + (sw - w) / 2 and y is sy + (sh - h) / 2 - 60. For the first row that is 680 / 2 =
    // 340 and 400 / 2 - 60 = 140. Nothing is clamped, so a chooser as high as the screen starts at
    // -60.
    const Case cases[] = {
        {0, 0, 1280, 800, 600, 400, 340, 140},
        {0, 0, 1280, 800, 601, 401, 339, 139},   // odd differences truncated
        {1920, 0, 1024, 768, 500, 300, 2182, 174},  // a primary screen right of another
        {0, 0, 800, 600, 800, 600, 0, -60},     // as large as the screen
    };
    for (const Case& c : cases) {
        const ScreenPlace p = FolderBrowserPlace(c.sx, c.sy, c.sw, c.sh, c.w, c.h);
        EXPECT_EQ(p.x, c.x) << c.sw << "x" << c.sh << " " << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.y) << c.sw << "x" << c.sh << " " << c.w << "x" << c.h;
    }
}

// The chooser the program shows: where its frame lies once shown, then it is
// cancelled.
struct ShownChooser {
    // Set once the frame has been seen at its place; the fields below are filled in the same step
    // and mean nothing while this is false.
    bool placed = false;
    GdkRectangle frame{}, screen{};
    std::string title, cancel, ok;
};

// Returns the first file chooser that is mapped, or null. The mapped check matters because callers
// go on to use its GdkWindow. The list is freed but the widgets in it are not owned here.
GtkWidget* ShownFileChooser() {
    GtkWidget* found = nullptr;
    GList* l = gtk_window_list_toplevels();
    for (GList* i = l; i && !found; i = i->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(i->data) && gtk_widget_get_mapped(GTK_WIDGET(i->data))) found = GTK_WIDGET(i->data);
    g_list_free(l);
    return found;
}

// Polled by a timer while the chooser runs. It keeps going until a chooser is mapped and its frame
// stands exactly where FolderBrowserPlace puts a frame of that size, then records what it shows
// and cancels it.
gboolean WatchChooser(gpointer p) {
    auto* w = static_cast<ShownChooser*>(p);
    GtkWidget* d = ShownFileChooser();
    if (!d) return G_SOURCE_CONTINUE;
    GdkRectangle f{}, s{};
    gdk_window_get_frame_extents(gtk_widget_get_window(d), &f);
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &s);
    // Worked out anew on each tick from the frame's current size, since the size with its borders
    // is known only once the window is shown.
    const ScreenPlace want = FolderBrowserPlace(s.x, s.y, s.width, s.height, f.width, f.height);
    if (f.x != want.x || f.y != want.y) return G_SOURCE_CONTINUE;
    w->placed = true;
    w->frame = f;
    w->screen = s;
    // Copied into a std::string now, because GTK's own text goes away with the dialog.
    w->title = gtk_window_get_title(GTK_WINDOW(d));
    GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    w->cancel = cancel ? gtk_button_get_label(GTK_BUTTON(cancel)) : "";
    w->ok = ok ? gtk_button_get_label(GTK_BUTTON(ok)) : "";
    // Ends the blocking call in the test. It comes last, after the dialog has been read.
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

gboolean GiveUpChooser(gpointer) {
    // Closes the chooser without setting placed, so the test fails on that flag instead of
    // hanging.
    if (GtkWidget* d = ShownFileChooser()) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
    return G_SOURCE_REMOVE;
}

// The chat window's "save as" folder chooser stands centred across the
// screen and 60 pixels above its middle, in Chinese; cancelled it gives "".
TEST(BrowseForFolderTest, ShownAtItsPlaceAndCancelledGivesNothing) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    ShownChooser w;
    // Both timers must be in place before BrowseForFolder, which does not return until the chooser
    // is answered.
    const guint watch = g_timeout_add(20, WatchChooser, &w);
    // Only a chooser that never comes to its place meets this.
    const guint giveUp = g_timeout_add_seconds(30, GiveUpChooser, nullptr);
    const std::string chosen = BrowseForFolder(" 请选择目标文件夹.");
    // A timer that returned G_SOURCE_REMOVE is already gone, and removing it again would make GLib
    // complain. When placed is set the watch has ended and the other timer is pending; otherwise
    // the watch still runs and holds the address of w, which is about to go.
    if (w.placed) g_source_remove(giveUp); else g_source_remove(watch);
    ASSERT_TRUE(w.placed) << "the chooser never stood at its place";
    EXPECT_EQ(chosen, "");
    EXPECT_EQ(w.title, " 请选择目标文件夹.");
    EXPECT_EQ(w.cancel + "|" + w.ok, "取消|确定");
    // A folder browser's size, inside the screen, above its middle.
    EXPECT_LE(w.frame.width, 600 + 40);
    EXPECT_LE(w.frame.height, 440 + 80);
    EXPECT_GE(w.frame.y, w.screen.y);
    // Compares the middle of the frame with the middle of the screen, so it holds for whatever
    // height the chooser got.
    EXPECT_LT(w.frame.y + w.frame.height / 2, w.screen.y + w.screen.height / 2);
}

TEST_F(ClipboardFiles, InlineImageLookupOrder) {
    fs::create_directories(Temp());
    // 123 exists in two formats to show that .jpg is taken before .png. The name is the number as
    // written, minus sign included, and a number with no file gives "".
    for (const char* f : {"123.jpg", "123.png", "7.gif", "-4.png"}) std::ofstream(Temp() / f) << "x";
    EXPECT_EQ(GetSentImagePath(123), (Temp() / "123.jpg").string());
    EXPECT_EQ(GetSentImagePath(7), (Temp() / "7.gif").string());
    EXPECT_EQ(GetSentImagePath(-4), (Temp() / "-4.png").string());
    EXPECT_EQ(GetSentImagePath(8), "");
}

// The two failures differ in what they leave behind: a missing file keeps the caller's -1, while a
// file that is there but is no image sets both sizes to 0. The return value is what tells failure
// from success.
TEST_F(ClipboardFiles, ImageInfo) {
    int w = -1, h = -1;
    EXPECT_FALSE(GetImageInfo((m_dir / "missing.png").string(), w, h));
    EXPECT_EQ(w, -1);
    std::ofstream(m_dir / "text.png") << "not an image";
    EXPECT_FALSE(GetImageInfo((m_dir / "text.png").string(), w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(GetImageInfo(WritePng("real.png", 31, 17), w, h));
    EXPECT_EQ(w, 31);
    EXPECT_EQ(h, 17);
}

TEST_F(ClipboardFiles, TextRoundTripAndLimit) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    CopyTextToClipboard("剪贴板 text");
    EXPECT_TRUE(ClipboardHasText());
    std::string out;
    ASSERT_TRUE(GetClipboardText(out));
    EXPECT_EQ(out, "剪贴板 text");

    // The longest text accepted is 4799 characters. At 4800 the read fails and leaves the caller's
    // string as it was, rather than handing back a shortened text.
    CopyTextToClipboard(std::string(4799, 'x'));
    ASSERT_TRUE(GetClipboardText(out));
    EXPECT_EQ(out.size(), 4799u);
    out = "untouched";
    CopyTextToClipboard(std::string(4800, 'y'));
    EXPECT_FALSE(GetClipboardText(out));
    EXPECT_EQ(out, "untouched");
    // The read that says why: the refused text's length, to tell the person.
    ClipboardTextRead refused = ReadClipboardText();
    EXPECT_EQ(refused.error, ClipboardTextError::TooLong);
    EXPECT_EQ(refused.length, 4800u);
    EXPECT_EQ(refused.text, "");
    // The first character takes three bytes in UTF-8, so this text has 4801 bytes but 4799
    // characters. It is accepted, which shows that the limit does not count bytes.
    CopyTextToClipboard("长" + std::string(4798, 'x'));
    ClipboardTextRead taken = ReadClipboardText();
    EXPECT_EQ(taken.error, ClipboardTextError::Ok);
    EXPECT_EQ(taken.length, 4799u);
    EmptyClipboard();
    EXPECT_EQ(ReadClipboardText().error, ClipboardTextError::NoText);

    EXPECT_EQ(SaveClipboardImageAsJpeg(), "");  // text only: no image, no file
    EXPECT_EQ(TempCount(), 0u);

    // The same rule for the text asked for without waiting.
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {{"剪贴板 text", true}, {std::string(4799, 'x'), true}, {std::string(4800, 'y'), false}};
    for (const Case& c : cases) {
        CopyTextToClipboard(c.text);
        bool answered = false, ok = false;
        std::string got;
        // The answer arrives through the main loop, and the lambda writes to locals by reference,
        // so the loop below must run until it has answered before they go out of scope. A refused
        // text comes as false with an empty string.
        RequestClipboardText([&](bool k, const std::string& text) {
            answered = true;
            ok = k;
            got = text;
        });
        while (!answered) g_main_context_iteration(nullptr, TRUE);
        EXPECT_EQ(ok, c.ok) << c.text.size();
        EXPECT_EQ(got, c.ok ? c.text : "") << c.text.size();
    }
}

TEST_F(ClipboardFiles, ImageToClipboardAndBackAsJpeg) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    GdkMonitor* mon = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle geo;
    gdk_monitor_get_geometry(mon, &geo);

    // Twice the monitor's width, so the picture must be shrunk: on a 1024 wide screen 2048x100
    // becomes 1024x50.
    CopyImageFileToClipboard(WritePng("wide.png", geo.width * 2, 100));
    std::string text;
    // Copying a picture replaces the text that was there, so no text can be read.
    EXPECT_FALSE(GetClipboardText(text));
    // Waits on the main loop for the contents and returns a reference that the caller must
    // release.
    GdkPixbuf* got = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(got, nullptr);
    // The expected size depends on the monitor the test runs on, so it is computed and not written
    // as a number.
    FittedSize want = FitImageToScreen(geo.width * 2, 100, geo.width, geo.height);
    EXPECT_EQ(gdk_pixbuf_get_width(got), want.width);
    EXPECT_EQ(gdk_pixbuf_get_height(got), want.height);
    g_object_unref(got);

    // Must come before the broken picture below, which empties the clipboard. The saved file stays
    // and is checked at the end.
    std::string jpg = SaveClipboardImageAsJpeg();
    ASSERT_FALSE(jpg.empty());
    // A picture that cannot be read empties the clipboard: nothing earlier
    // comes back on a paste.
    const fs::path broken = fs::path(jpg).parent_path() / "broken.png";
    { std::ofstream(broken) << "not a picture"; }
    CopyImageFileToClipboard(broken.string());
    EXPECT_EQ(gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)), nullptr);
    EXPECT_EQ(ReadClipboardText().error, ClipboardTextError::NoText);
    EXPECT_EQ(fs::path(jpg).extension(), ".jpg");
    int w = 0, h = 0;
    ASSERT_TRUE(GetImageInfo(jpg, w, h));
    EXPECT_EQ(w, want.width);
    EXPECT_EQ(h, want.height);
    // Recognises the format from the file's contents, so a PNG merely named .jpg would fail here.
    // The format belongs to GdkPixbuf and is not freed; its name is a copy and is.
    GdkPixbufFormat* fmt = gdk_pixbuf_get_file_info(jpg.c_str(), nullptr, nullptr);
    ASSERT_NE(fmt, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(fmt);
    EXPECT_STREQ(name, "jpeg");
    g_free(name);
}

}  // namespace
}  // namespace util
