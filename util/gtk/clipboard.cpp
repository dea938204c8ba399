/*
 * Moves text and pictures between the program and the desktop clipboard, finds and measures image
 * files, and runs the folder chooser. The text reads share one length check; two of them wait for
 * the clipboard's owner, the third gets its answer in a callback. Text and pictures are marked as
 * storable when they are copied, which is what lets StoreClipboardAtExit hand them over later.
 * RunFileChooser runs the folder chooser, and a map handler added here sizes and places it once
 * its frame is known.
 */
#include "util/gtk/clipboard.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "util/paths.h"
#include "util/session_globals.h"
#include "util/text.h"
#include "util/gtk/chooser.h"

namespace util {

namespace {

GtkClipboard* Clipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// Size of the primary monitor, or of the first one where none is primary. Without a display or
// monitor the 1920 x 1080 set at the start stands.
FittedSize ScreenSize() {
    FittedSize s{1920, 1080};
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return s;
    }
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor != nullptr) {
        GdkRectangle geo;
        gdk_monitor_get_geometry(monitor, &geo);
        s = {geo.width, geo.height};
    }
    return s;
}

}  // namespace

// Width first, then height, the second step working on the result of the first. 4000 x 3000 on
// 1920 x 1080: the width step gives 1920 x 1440, still too high, so the height step gives 1440 x
// 1080. A size that is zero or negative on either side comes back unchanged.
FittedSize FitImageToScreen(int w, int h, int sw, int sh) {
    FittedSize out{w, h};
    if (w <= 0 || h <= 0) {
        return out;
    }
    if (w > sw) {
        out.width = sw;
        out.height = static_cast<int>(static_cast<float>(sw) * (static_cast<float>(h) / static_cast<float>(w)));
    }
    if (out.height > sh) {
        // Uses the height left by the width step, so it must run before out.height is overwritten.
        out.width = static_cast<int>(static_cast<float>(sh) *
                                     (static_cast<float>(out.width) / static_cast<float>(out.height)));
        out.height = sh;
    }
    return out;
}

void CopyImageFileToClipboard(const std::string& path) {
    GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (image == nullptr) {
        // The copy was asked for: a paste must not bring back what was there
        // before it.
        EmptyClipboard();
        return;
    }
    FittedSize screen = ScreenSize();
    FittedSize fit = FitImageToScreen(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), screen.width,
                                      screen.height);
    GdkPixbuf* shown = image;
    // Truncation can bring a very flat picture to height 0 (10000 x 1 on a screen 1920 wide gives
    // 0.192); such a picture goes on the clipboard unscaled.
    if (fit.width > 0 && fit.height > 0 &&
        (fit.width != gdk_pixbuf_get_width(image) || fit.height != gdk_pixbuf_get_height(image))) {
        shown = gdk_pixbuf_scale_simple(image, fit.width, fit.height, GDK_INTERP_BILINEAR);
    }
    if (shown != nullptr) {
        gtk_clipboard_set_image(Clipboard(), shown);
        // The copy is the clipboard's: it may outlive the program.
        gtk_clipboard_set_can_store(Clipboard(), nullptr, 0);
    }
    // The clipboard holds its own reference, so ours are dropped here; shown needs its own release
    // only when scaling made a second pixbuf.
    if (shown != image && shown != nullptr) {
        g_object_unref(shown);
    }
    g_object_unref(image);
}

void CopyTextToClipboard(const std::string& utf8) {
    gtk_clipboard_set_text(Clipboard(), utf8.c_str(), static_cast<gint>(utf8.size()));
    gtk_clipboard_set_can_store(Clipboard(), nullptr, 0);
}

void StoreClipboardAtExit() {
    // Does nothing unless the program still holds a copy it made and a
    // clipboard manager runs.
    if (gdk_display_get_default()) gtk_clipboard_store(Clipboard());
}

void EmptyClipboard() {
    // Letting go of the clipboard only empties it while we hold it: take it
    // over (from whichever program holds it) with nothing on it, then let go.
    static const GtkTargetEntry kNothing[] = {{const_cast<gchar*>("application/x-palvo-nothing"), 0, 0}};
    GtkClipboard* clipboard = Clipboard();
    if (gtk_clipboard_set_with_data(clipboard, kNothing, 1, [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {},
                                    nullptr, nullptr))
        gtk_clipboard_clear(clipboard);
}

namespace {

// Null leaves the defaults, NoText and length 0. The limit itself is refused: 4799 units pass,
// 4800 are TooLong, with the length reported but the text left empty. Units are not characters:
// 2400 emoji of two units each already reach the limit. The text is copied, so freeing it stays
// with the caller.
ClipboardTextRead TakeClipboardText(const gchar* text) {
    ClipboardTextRead r;
    if (text == nullptr) {
        return r;
    }
    std::string value(text);
    r.length = Utf16Length(value);
    if (r.length >= kClipboardTextMax) {
        r.error = ClipboardTextError::TooLong;
        return r;
    }
    r.error = ClipboardTextError::Ok;
    r.text = std::move(value);
    return r;
}

// Writes to out only on Ok, which is how GetClipboardText leaves its caller's string alone on a
// refusal.
bool AcceptClipboardText(const gchar* text, std::string& out) {
    ClipboardTextRead r = TakeClipboardText(text);
    if (r.error != ClipboardTextError::Ok) {
        return false;
    }
    out = std::move(r.text);
    return true;
}

}  // namespace

const char* to_string(ClipboardTextError e) {
    switch (e) {
    case ClipboardTextError::Ok: return "ok";
    case ClipboardTextError::NoText: return "no text";
    case ClipboardTextError::TooLong: return "too long";
    }
    return "?";
}

ClipboardTextRead ReadClipboardText() {
    gchar* text = gtk_clipboard_wait_for_text(Clipboard());
    ClipboardTextRead r = TakeClipboardText(text);
    g_free(text);
    return r;
}

bool GetClipboardText(std::string& out) {
    gchar* text = gtk_clipboard_wait_for_text(Clipboard());
    const bool ok = AcceptClipboardText(text, out);
    g_free(text);
    return ok;
}

void RequestClipboardText(std::function<void(bool ok, const std::string& text)> done) {
    using Done = std::function<void(bool, const std::string&)>;
    // The function object goes to the heap because the answer can come after this call has
    // returned.
    gtk_clipboard_request_text(
        Clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes ownership back, so the object is freed when the callback ends. The text
            // belongs to GTK here and must not be freed, unlike the result of the waiting reads.
            std::unique_ptr<Done> fn(static_cast<Done*>(data));
            std::string value;
            const bool ok = AcceptClipboardText(text, value);
            (*fn)(ok, value);
        },
        new Done(std::move(done)));
}

bool ClipboardHasText() {
    // Waits for the owner to say what it offers. The clipboard can change before a later read,
    // which may then still find no text.
    return gtk_clipboard_wait_is_text_available(Clipboard()) != FALSE;
}

bool ClipboardHasImage() {
    return gtk_clipboard_wait_is_image_available(Clipboard()) != FALSE;
}

std::string SaveClipboardImageAsJpeg() {
    GdkPixbuf* image = gtk_clipboard_wait_for_image(Clipboard());
    if (image == nullptr) {
        return {};
    }
    std::string path = GetTempFilePath(true, true);
    bool saved = false;
    if (!path.empty()) {
        // JPEG has no alpha: flatten onto white first.
        GdkPixbuf* opaque = image;
        if (gdk_pixbuf_get_has_alpha(image)) {
            // Same size, full opacity and both checkerboard colours white, so the check pattern
            // becomes a plain white ground.
            opaque = gdk_pixbuf_composite_color_simple(image, gdk_pixbuf_get_width(image),
                                                       gdk_pixbuf_get_height(image), GDK_INTERP_NEAREST, 255, 8,
                                                       0xFFFFFF, 0xFFFFFF);
        }
        saved = opaque != nullptr && gdk_pixbuf_save(opaque, path.c_str(), "jpeg", nullptr, nullptr) != FALSE;
        if (opaque != nullptr && opaque != image) {
            g_object_unref(opaque);
        }
        if (!saved) {
            ::unlink(path.c_str());
        }
    }
    g_object_unref(image);
    return saved ? path : std::string();
}

std::string GetSentImagePath(int32_t imageId) {
    return FindInlineImageFile(GetAppSubFolder("temp"), imageId);
}

std::string GetReceivedImagePath(int32_t imageId) {
    return FindInlineImageFile(GetUserSubFolder("received", Process().g_strUserID), imageId);
}

// An empty path or a missing file leaves width and height untouched; they are zeroed only once the
// file is known to exist.
bool GetImageInfo(const std::string& path, int& width, int& height) {
    if (path.empty() || !FileExists(path)) {
        return false;
    }
    width = 0;
    height = 0;
    int w = 0;
    int h = 0;
    if (gdk_pixbuf_get_file_info(path.c_str(), &w, &h) == nullptr) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

// A 600 x 440 frame on a 1920 x 1080 screen at 0, 0 goes to 660, 260: 1320 / 2 across and 640 / 2
// - 60 down.
ScreenPlace FolderBrowserPlace(int screenX, int screenY, int screenW, int screenH, int w, int h) {
    return {screenX + (screenW - w) / 2, screenY + (screenH - h) / 2 - 60};
}

namespace {

// A folder browser's size, not a file manager's (GTK's own may fill a small
// screen's height), within the screen.
constexpr int kFolderBrowserWidth = 600, kFolderBrowserHeight = 440;

// Once shown, its frame is known: the chooser takes its size and goes to its
// place (after the chooser's own step that keeps it inside the work area).
gboolean PlaceFolderBrowser(GtkWidget* dialog, GdkEvent*, gpointer) {
    GdkWindow* win = gtk_widget_get_window(dialog);
    GdkDisplay* display = gdk_display_get_default();
    if (!win || !display) return FALSE;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return FALSE;
    GdkRectangle screen{}, frame{};
    gdk_monitor_get_geometry(monitor, &screen);
    gdk_window_get_frame_extents(win, &frame);
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(dialog), &w, &h);
    gtk_window_get_position(GTK_WINDOW(dialog), &x, &y);
    // What the frame adds around the window's own size.
    const int dw = std::max(0, frame.width - w), dh = std::max(0, frame.height - h);
    // The screen limits the whole frame, so the border is taken off before the window's own size
    // is chosen.
    const int cw = std::max(1, std::min(kFolderBrowserWidth, screen.width - dw));
    const int ch = std::max(1, std::min(kFolderBrowserHeight, screen.height - dh));
    gtk_window_resize(GTK_WINDOW(dialog), cw, ch);
    // frame was measured before the resize, so the place is worked out from the size to come. With
    // 2 pixels of border across and 30 down, the frame will be 602 x 470 and goes to 659, 245 on a
    // 1920 x 1080 screen.
    const ScreenPlace to = FolderBrowserPlace(screen.x, screen.y, screen.width, screen.height, cw + dw, ch + dh);
    // Moves by the distance the frame has to travel, because the position GTK reports need not be
    // the frame's corner.
    gtk_window_move(GTK_WINDOW(dialog), x + to.x - frame.x, y + to.y - frame.y);
    return FALSE;
}

}  // namespace

std::string BrowseForFolder(const std::string& title) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                    "取消", GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // RunFileChooser connects its own map handler later, yet connect_after still puts this one
    // behind it. It is reached because that handler returns FALSE; TRUE would end the event there.
    g_signal_connect_after(dialog, "map-event", G_CALLBACK(PlaceFolderBrowser), nullptr);
    std::string chosen;
    // A chooser ended by CancelChoosersFrom answers with cancel too, leaving chosen empty. The
    // name has to be read before the dialog is destroyed.
    if (RunFileChooser(dialog) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name != nullptr) {
            chosen = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace util
