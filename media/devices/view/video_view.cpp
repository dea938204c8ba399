/*
 * Takes pictures and meter blocks from the graphs' threads, keeps the newest in a record shared
 * with the feeds, and paints it in a GTK drawing area. The view owns that record; the feeds and
 * posted redraws hold weak pointers to it, so they do nothing once it is gone. A feed copies its
 * data under the record's mutex and then posts one redraw, and OnDraw paints under the same mutex
 * on the UI thread. Snapshots copy the picture out under the lock and do their file work after it.
 */
#include "media/devices/view/video_view.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/devices/view/picture_scale.h"
#include "platform/gtk/run_on_ui.h"
#include "util/gtk/image_util.h"
#include "util/paths.h"
#include "platform/message_queue.h"

namespace media::devices {

// The view holds this strongly, and a running feed does so for a moment, so it can outlast the
// view briefly and be freed on a player thread.
struct VideoView::Shared {
    // A leaf: a player thread copies a frame in under it (inside the remote
    // sink's lock), the UI thread paints from it under it. The redraw is
    // posted after it is let go.
    std::mutex m;
    std::vector<uint8_t> frame;  // BGRx
    int32_t width = 0, height = 0;
    bool hasPicture = false;
    uint64_t serial = 0;  // counts the pictures fed
    // The last picture shrunk to the view's size, kept for the redraws that
    // come without a new picture.
    PictureShrinker shrinker;
    std::vector<uint8_t> shrunk;
    // Starts equal to serial, but the first picture raises serial to 1, so the empty cache is not
    // mistaken for a match.
    uint64_t shrunkSerial = 0;
    int32_t shrunkWidth = 0, shrunkHeight = 0;
    bool noCamera = false;
    std::vector<uint8_t> meter;
    ScreenMode mode;
    bool redrawQueued = false;
    GtkWidget* widget = nullptr;  // UI thread only; null once the view is gone

    explicit Shared(ScreenMode m) : mode(m) {}

    // From any thread: one redraw on the UI thread, however many frames
    // arrive before it runs.
    static void QueueRedraw(const std::shared_ptr<Shared>& self) {
        {
            std::lock_guard<std::mutex> lock(self->m);
            // The redraw already posted reads the record only when it runs, so it will show this
            // newer data too.
            if (self->redrawQueued) return;
            self->redrawQueued = true;
        }
        platform::RunOnUi([weak = std::weak_ptr<Shared>(self)] {
            auto shared = weak.lock();
            if (!shared) return;
            {
                std::lock_guard<std::mutex> lock(shared->m);
                // Cleared before the redraw is asked for: data arriving from here on posts a
                // redraw of its own and is not left unpainted.
                shared->redrawQueued = false;
            }
            if (shared->widget) gtk_widget_queue_draw(shared->widget);
        });
    }
};

VideoView::VideoView(ScreenMode mode) : m_shared(std::make_shared<Shared>(mode)) {
    platform::AssertOnUiThread();
    // A new widget comes with a floating reference; sinking it makes a full one for m_widget, so
    // taking the widget out of a container does not free it.
    m_widget = platform::GObjectRef<GtkWidget>::Adopt(GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new())));
    GtkWidget* widget = m_widget.get();
    m_shared->widget = widget;
    // A drawing area does not ask for button presses by itself; without this OnButton would not be
    // called.
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(widget, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(OnButton), this);
}

VideoView::~VideoView() {
    // Signals first, so nothing calls into a view being destroyed.
    GtkWidget* widget = m_widget.get();
    g_signal_handlers_disconnect_by_data(widget, this);
    // A posted redraw may still get hold of the record through a feed that is running; the null
    // keeps it off the widget.
    m_shared->widget = nullptr;
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
    if (m_shape) cairo_region_destroy(m_shape);
}

void VideoView::SetShape(const cairo_region_t* shape) {
    if (m_shape) cairo_region_destroy(m_shape);
    // A copy, so the caller keeps its own region and may free it.
    m_shape = shape ? cairo_region_copy(shape) : nullptr;
    // The window's shape steers the pointer; drawn over the page, the view
    // must also leave the rest unpainted itself.
    gtk_widget_shape_combine_region(m_widget.get(), m_shape);
    gtk_widget_queue_draw(m_widget.get());
}

void VideoView::SetInset(int pixels) {
    if (m_nInset == pixels) return;
    m_nInset = pixels;
    gtk_widget_queue_draw(m_widget.get());
}

ScreenMode VideoView::Mode() const { return m_shared->mode; }

void VideoView::SetNoCamera(bool none) {
    {
        std::lock_guard<std::mutex> lock(m_shared->m);
        if (m_shared->noCamera == none) return;
        m_shared->noCamera = none;
    }
    gtk_widget_queue_draw(m_widget.get());
}

bool VideoView::NoCamera() const {
    std::lock_guard<std::mutex> lock(m_shared->m);
    return m_shared->noCamera;
}

FrameFn VideoView::FrameFeed() {
    std::weak_ptr<Shared> weak = m_shared;
    return [weak](const uint8_t* data, size_t len, int32_t w, int32_t h) {
        auto shared = weak.lock();
        // The product is taken in size_t, so large sizes do not overflow an int. A 640 x 480
        // picture needs 1,228,800 bytes; a shorter buffer is dropped and the last picture stays, a
        // longer one is cut to that length.
        if (!shared || w <= 0 || h <= 0 || len < static_cast<size_t>(w) * h * 4) return;
        {
            std::lock_guard<std::mutex> lock(shared->m);
            shared->frame.assign(data, data + static_cast<size_t>(w) * h * 4);
            shared->width = w;
            shared->height = h;
            shared->hasPicture = true;
            ++shared->serial;
        }
        Shared::QueueRedraw(shared);
    };
}

MeterFn VideoView::MeterFeed() {
    std::weak_ptr<Shared> weak = m_shared;
    return [weak](const uint8_t* data, size_t len) {
        auto shared = weak.lock();
        if (!shared) return;
        {
            std::lock_guard<std::mutex> lock(shared->m);
            shared->meter.assign(data, data + len);
        }
        Shared::QueueRedraw(shared);
    };
}

// True from the first picture a feed accepts, even if it has not been painted yet; it does not go
// back to false.
bool VideoView::HasPicture() const {
    std::lock_guard<std::mutex> lock(m_shared->m);
    return m_shared->hasPicture;
}

namespace {

// The words of a missing camera, as large as fit the width (in two lines
// in the self view's 45 x 34), centred on `middle`.
void DrawNoCameraText(cairo_t* cr, int w, int h, double middle) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_text(layout, kNoCameraText, -1);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
    // Pango takes a negative width as no wrapping at all, so a very narrow view is held at one
    // pixel.
    pango_layout_set_width(layout, std::max(1, w - 2) * PANGO_SCALE);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    int tw = 0, th = 0;
    // Tries sizes downwards until the words fit in two lines and the height, and stops at 7 pixels
    // whether they fit or not. A height of 34 gives 34 / 12 = 2, raised to 9, so 9, 8 and 7 are
    // tried; a height of 240 gives 20, cut to 18.
    for (int px = std::clamp(h / 12, 9, 18);; --px) {
        pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_get_pixel_size(layout, &tw, &th);
        if ((th <= h - 2 && pango_layout_get_line_count(layout) <= 2) || px <= 7) break;
    }
    pango_font_description_free(font);
    // Light, yet not as white as a picture's strong colours; brighter in
    // the self view, where the strokes are a pixel wide.
    if (h < 100) cairo_set_source_rgb(cr, 0.9, 0.92, 0.95);
    else cairo_set_source_rgb(cr, 0.62, 0.66, 0.72);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires; words taller than the view then start at its top.
    cairo_move_to(cr, 1, std::clamp(middle - th / 2.0, 0.0, std::max(0.0, double(h - th))));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void DrawPlaceholder(cairo_t* cr, int w, int h, bool noCamera) {
    cairo_set_source_rgb(cr, 0.13, 0.14, 0.16);
    cairo_paint(cr);
    // Too small for the outline and the words: the words alone.
    if (noCamera && h < 100) {
        DrawNoCameraText(cr, w, h, h / 2.0);
        return;
    }
    // A camera outline in the middle: body and lens.
    const double s = std::min(w, h) / 4.0;
    if (s < 4) return;
    // With words below, the outline moves up to make room. At 320 x 240, s is 60, the outline's
    // centre is at 120 - 24 = 96 and the words are centred at 96 + 72 = 168.
    const double cx = w / 2.0, cy = noCamera ? h / 2.0 - s * 0.4 : h / 2.0;
    cairo_set_source_rgb(cr, 0.36, 0.38, 0.42);
    cairo_set_line_width(cr, std::max(1.0, s / 8));
    cairo_rectangle(cr, cx - s, cy - s * 0.65, s * 1.6, s * 1.3);
    cairo_move_to(cr, cx + s * 0.6, cy - s * 0.3);
    cairo_line_to(cr, cx + s, cy - s * 0.6);
    cairo_line_to(cr, cx + s, cy + s * 0.6);
    cairo_line_to(cr, cx + s * 0.6, cy + s * 0.3);
    cairo_stroke(cr);
    cairo_arc(cr, cx - s * 0.2, cy, s * 0.35, 0, 2 * G_PI);
    cairo_stroke(cr);
    if (noCamera) DrawNoCameraText(cr, w, h, cy + s * 1.2);
}

}  // namespace

gboolean VideoView::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* view = static_cast<VideoView*>(self);
    Shared& s = *view->m_shared;
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    if (view->m_shape) {
        gdk_cairo_region(cr, view->m_shape);
        cairo_clip(cr);
    }
    // Held until the painting ends, because the cairo surfaces below point straight into the
    // record's buffers; a feed that delivers meanwhile waits here.
    std::lock_guard<std::mutex> lock(s.m);
    if (s.mode == ScreenMode::LevelMeter) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        if (s.meter.empty()) return TRUE;
        cairo_set_source_rgb(cr, 0, 1, 0);
        cairo_set_line_width(cr, 1);
        for (size_t i = 0; i < s.meter.size(); ++i) {
            // One sample per pixel column, not stretched to the widget. The half puts the
            // one-pixel line on pixel centres, so it is not smeared over two pixels.
            const double x = i + 0.5, y = MeterTraceY(s.meter[i]) + 0.5;
            if (i == 0) cairo_move_to(cr, x, y);
            else cairo_line_to(cr, x, y);
        }
        cairo_stroke(cr);
        return TRUE;
    }
    if (!s.hasPicture) {
        if (s.mode == ScreenMode::Video || s.mode == ScreenMode::CameraPreview) {
            DrawPlaceholder(cr, w, h, s.noCamera);
        } else {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_paint(cr);
        }
        return TRUE;
    }
    const Rect crop = SourceCrop(s.mode, s.width, s.height);
    const int inset = view->m_nInset;
    // An inset that would leave no picture is ignored. With an inset of 2, a 45 x 34 view leaves
    // 41 x 30 for the picture.
    if (inset > 0 && w > 2 * inset && h > 2 * inset) {
        // The picture inside a frame of the view's ground.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_translate(cr, inset, inset);
        w -= 2 * inset;
        h -= 2 * inset;
    }
    // Shrunk here, the picture is painted pixel for pixel; cairo still
    // paints a picture at its own size or enlarged (it interpolates).
    const int scale = gtk_widget_get_scale_factor(widget);
    const int32_t pw = w * scale, ph = h * scale;
    // Only a real reduction comes here: no side larger than the crop and at least one smaller. A
    // 640 x 480 crop in a 320 x 240 view is shrunk at scale factor 1, but at factor 2 it has 640 x
    // 480 device pixels and goes to cairo below.
    if (pw > 0 && ph > 0 && pw <= crop.width && ph <= crop.height && (pw < crop.width || ph < crop.height)) {
        // The crop depends only on the fixed mode and the picture's size, so the serial and the
        // target size are enough to tell whether the cached picture still fits.
        if (s.shrunkSerial != s.serial || s.shrunkWidth != pw || s.shrunkHeight != ph) {
            if (!s.shrinker.Shrink(s.frame.data(), s.width, s.height, static_cast<size_t>(s.width) * 4, crop, pw, ph,
                                   s.shrunk))
                return TRUE;
            // Recorded only after a successful shrink, so a failed one is tried again at the next
            // draw of that size.
            s.shrunkSerial = s.serial;
            s.shrunkWidth = pw;
            s.shrunkHeight = ph;
        }
        cairo_surface_t* surface =
            cairo_image_surface_create_for_data(s.shrunk.data(), CAIRO_FORMAT_RGB24, pw, ph, pw * 4);
        // The surface is in device pixels; this makes its pw x ph pixels cover w x h widget units.
        cairo_surface_set_device_scale(surface, scale, scale);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_surface_destroy(surface);
        return TRUE;
    }
    cairo_surface_t* surface = cairo_image_surface_create_for_data(s.frame.data(), CAIRO_FORMAT_RGB24, s.width,
                                                                   s.height, s.width * 4);
    cairo_save(cr);
    cairo_scale(cr, static_cast<double>(w) / crop.width, static_cast<double>(h) / crop.height);
    // The shift brings the crop's corner to the origin. For a crop 240 wide at x 40 in a view 480
    // wide, the scale is 2, column 40 lands at 0 and column 280 at 480.
    cairo_set_source_surface(cr, surface, -crop.x, -crop.y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
    return TRUE;
}

gboolean VideoView::OnButton(GtkWidget*, GdkEventButton* ev, gpointer self) {
    auto* view = static_cast<VideoView*>(self);
    // GTK sends the plain presses of a double click as well; those, and a double click without a
    // handler, return FALSE and pass on to the parent.
    if (ev->type == GDK_2BUTTON_PRESS && ev->button == 1 && view->m_onDoubleClick) {
        view->m_onDoubleClick();
        return TRUE;
    }
    return FALSE;
}

// The whole copy is made under the lock, so it cannot mix two pictures. Null also when the pixbuf
// cannot be allocated.
GdkPixbuf* VideoView::CurrentImage() const {
    std::lock_guard<std::mutex> lock(m_shared->m);
    const Shared& s = *m_shared;
    if (!s.hasPicture) return nullptr;
    const Rect crop = SourceCrop(s.mode, s.width, s.height);
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, crop.width, crop.height);
    if (!pb) return nullptr;
    guchar* out = gdk_pixbuf_get_pixels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < crop.height; ++y) {
        // Source rows are packed at four bytes a pixel, while the pixbuf's rows may be padded,
        // hence its own stride. With a width of 640 and a crop at (10, 5), the first row starts at
        // pixel 3210, byte 12840.
        const uint8_t* in = s.frame.data() + (static_cast<size_t>(y + crop.y) * s.width + crop.x) * 4;
        guchar* row = out + static_cast<size_t>(y) * stride;
        for (int x = 0; x < crop.width; ++x) {
            // The frame is B, G, R, x and the pixbuf R, G, B, so the outer two change places.
            row[3 * x] = in[4 * x + 2];
            row[3 * x + 1] = in[4 * x + 1];
            row[3 * x + 2] = in[4 * x];
        }
    }
    return pb;
}

std::string VideoView::SaveSnapshot(bool large) {
    if (m_bSnapshotBusy) return {};
    GdkPixbuf* pb = CurrentImage();
    if (!pb) return {};
    // Set only after the early returns, so none of them can leave it set and block later
    // snapshots.
    m_bSnapshotBusy = true;
    std::string out;
    const std::string raw = util::GetTempFilePath(false, true);
    if (!raw.empty() && gdk_pixbuf_save(pb, raw.c_str(), "jpeg", nullptr, "quality", "95", nullptr)) {
        out = large ? util::MakeCroppedImage(raw, 640, 480, 0.75f, false, true)
                    : util::MakeCroppedImage(raw, 216, 248, 0.87f, true, true);
    }
    // The full picture is only a step towards the cropped file; it is removed even when saving or
    // cropping failed.
    if (!raw.empty()) ::unlink(raw.c_str());
    g_object_unref(pb);
    m_bSnapshotBusy = false;
    return out;
}

}  // namespace media::devices
