// A screen's picture: the newest frame of a graph drawn in a GTK drawing
// area, scaled to the widget and cropped for the screen's mode; before the
// first frame a placeholder (or black, in the modes without video). In the
// level-meter mode it draws the microphone's trace instead.
//
// The view lives on the UI thread. Frames and meter blocks may be posted
// from any thread (the graphs' streaming threads); they are copied and drawn
// later on the UI thread, and dropped once the view is gone.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "media/devices/media_graph.h"
#include "platform/gtk/gobject_ref.h"
#include "media/devices/screen_geometry.h"

namespace media::devices {

// What a view of the own camera says when there is none.
inline constexpr const char* kNoCameraText = "未检测到摄像头";

class VideoView {
public:
    explicit VideoView(ScreenMode mode);
    ~VideoView();
    VideoView(const VideoView&) = delete;
    VideoView& operator=(const VideoView&) = delete;

    GtkWidget* Widget() const { return m_widget.get(); }
    ScreenMode Mode() const;

    // Callbacks for the graphs; safe to call after the view is destroyed.
    FrameFn FrameFeed();  // BGRx pictures
    MeterFn MeterFeed();  // 8-bit meter blocks

    // The camera this view would show is missing: until a picture comes the
    // view says so in words, not only with the camera outline. UI thread.
    void SetNoCamera(bool none);
    bool NoCamera() const;

    // Whether a picture has been drawn since the view was made.
    bool HasPicture() const;
    // The current picture as the screen shows it (the mode's crop, native
    // size); null without one. The caller unrefs it.
    GdkPixbuf* CurrentImage() const;
    // SaveVideoSnapshot: the current picture cut to the portrait (216 x 248)
    // or the call picture (640 x 480) in a new JPEG file; its path, or the
    // empty text without a picture or while a snapshot is being written.
    std::string SaveSnapshot(bool large);

    // The part of the view that shows and takes the pointer; null: all of
    // it. The page under the view shows through the rest, and gets its
    // clicks. UI thread.
    void SetShape(const cairo_region_t* shape);

    // The picture drawn that many pixels in from every edge, the view's
    // ground around it (0: edge to edge). UI thread.
    void SetInset(int pixels);

    // A double click on the picture (the screen swaps the pictures).
    void SetOnDoubleClick(std::function<void()> fn) { m_onDoubleClick = std::move(fn); }

    struct Shared;

private:
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean OnButton(GtkWidget*, GdkEventButton* ev, gpointer self);

    // Held by its own reference: the view outlives any parent it is put in.
    platform::GObjectRef<GtkWidget> m_widget;
    std::shared_ptr<Shared> m_shared;
    std::function<void()> m_onDoubleClick;
    bool m_bSnapshotBusy = false;
    cairo_region_t* m_shape = nullptr;
    int m_nInset = 0;
};

}  // namespace media::devices
