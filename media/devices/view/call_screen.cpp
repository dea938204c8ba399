#include "media/devices/view/call_screen.h"

#include "platform/gtk/page_layer.h"

namespace media::devices {

namespace {

// Puts a view laid over the owner's page at r (screen coordinates; P is
// the owner's window rectangle on the screen).
void PlaceView(GtkWidget* view, const Rect& r, const Rect& P) {
    platform::gtk::PlaceOverPage(view, r.x - P.x, r.y - P.y, r.width, r.height);
}

void Raise(GtkWidget* view) { platform::gtk::RaiseOverPage(view); }

Rect Offset(const Rect& r, const Rect& by) { return {r.x + by.x, r.y + by.y, r.width, r.height}; }

}  // namespace

// ---- the self view ----

SelfView::SelfView(GtkWindow* owner, std::function<Rect()> ownerRect)
    : m_view(ScreenMode::Video), m_ownerRect(std::move(ownerRect)) {
    m_window = m_view.Widget();
    platform::gtk::LayOverPage(owner, m_window);
    // Off the owner until the screen's layout places it.
    Place({-1000, 0, 1, 1}, true);
}

SelfView::~SelfView() = default;

void SelfView::Place(const Rect& r, bool show) {
    PlaceView(m_window, r, m_ownerRect ? m_ownerRect() : Rect {});
    m_rect = r;
    if (show) {
        gtk_widget_show(m_window);
        Raise(m_window);
    }
}

void SelfView::ShowSelfView() {
    m_bHidden = false;
    Place({m_rect.x, m_rect.y, m_nWidth, m_nHeight}, true);
}

void SelfView::MoveSelfView(int32_t x, int32_t y, int32_t width, int32_t height) {
    m_nWidth = width;
    m_nHeight = height;
    if (m_bHidden) return;
    const Rect r {x, y, width, height};
    if (r != m_rect) Place(r, true);
}

void SelfView::SetSelfVideoPosition(int32_t, int32_t) {
    // The view scales the picture to its own size whenever it draws: edge
    // to edge from now on.
    m_view.SetInset(0);
}

void SelfView::HideSelfView() {
    if (m_bHidden) return;
    m_bHidden = true;
    // Keep the place to come back to; the view itself goes off the owner.
    const Rect back = m_rect;
    Place({-1000, m_rect.y, m_rect.width, m_rect.height}, false);
    gtk_widget_hide(m_window);
    m_rect = back;
}

void SelfView::SetCut(const Rect* cut) {
    if (!cut) {
        m_view.SetShape(nullptr);
        return;
    }
    const cairo_rectangle_int_t all {0, 0, 4096, 4096}, hole {cut->x, cut->y, cut->width, cut->height};
    cairo_region_t* region = cairo_region_create_rectangle(&all);
    cairo_region_subtract_rectangle(region, &hole);
    m_view.SetShape(region);
    cairo_region_destroy(region);
}

// ---- the screen ----

CallScreen::CallScreen(GtkWindow* parent, ParentRectFn parentRect, Options options)
    : m_opt(std::move(options)), m_parentRect(std::move(parentRect)), m_parent(parent), m_view(m_opt.mode) {
    m_sink = std::make_shared<RemoteVideoSink>(m_view.FrameFeed());
    m_window = m_view.Widget();
    platform::gtk::LayOverPage(parent, m_window);
    gtk_widget_set_size_request(m_window, m_nVideoWidth, m_nVideoHeight);
    m_view.SetOnDoubleClick([this] { FullSizeOff(); });
    if (m_opt.hoverHole) {
        gtk_widget_add_events(m_view.Widget(), GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
        g_signal_connect(m_view.Widget(), "motion-notify-event", G_CALLBACK(OnMotion), this);
        // Every motion counts: merged into their last one, the motions of a
        // quick hand going straight to the control under the box would all
        // lie in the box, and the hole would never open for it.
        gtk_widget_realize(m_window);
        gdk_window_set_event_compression(gtk_widget_get_window(m_window), FALSE);
        g_signal_connect(m_view.Widget(), "leave-notify-event", G_CALLBACK(OnLeave), this);
        // The leave notice can be missed (the hole itself takes the pointer
        // out of the window): look every 200 ms as well.
        m_nTimerHoverCheck = g_timeout_add(
            200,
            [](gpointer self) -> gboolean {
                auto* s = static_cast<CallScreen*>(self);
                if (s->PointerOutside()) {
                    s->m_bMouseOut = true;
                    s->CloseHole();
                }
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    if (m_opt.keepAwake) {
        m_nTimerKeepAwake = g_timeout_add(
            m_opt.keepAwakeMs,
            [](gpointer self) -> gboolean {
                static_cast<CallScreen*>(self)->m_opt.keepAwake();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
}

CallScreen::~CallScreen() {
    // No remote picture reaches the view from here on, whatever a player
    // thread is delivering right now.
    m_sink->Detach();
    for (guint id : {m_nTimerKeepAwake, m_nTimerHover, m_nTimerHoverCheck, m_nTimerDestroy})
        if (id) g_source_remove(id);
    g_signal_handlers_disconnect_by_data(m_view.Widget(), this);
    m_pLocalVideoGraph.TearDown();
    m_pLocalAudioGraph.TearDown();
    m_pRemoteAudioGraph.TearDown();
    m_pSelfView.reset();
    // The view leaves the page with the view itself.
}

void CallScreen::FullSizeOff() {
    if (m_pSelfView && m_opt.onFullSizeOff) m_opt.onFullSizeOff();
}

bool CallScreen::BuildLocalVideoGraph(ISourceFactory& sources, uint64_t cameraPreference, FrameFn toSender,
                                      bool& deviceOk) {
    if (!m_pSelfView) {
        m_pSelfView = std::make_unique<SelfView>(m_parent, m_parentRect);
        m_pSelfView->SetOnDoubleClick([this] { FullSizeOff(); });
        // A call's own picture starts one pixel in from the view's edges
        // (until the layout sets its place); a conference's fills it.
        m_pSelfView->View().SetInset(m_opt.smallCapture ? 0 : 1);
    }
    // Another camera during the call: the one that runs closes first.
    m_pLocalVideoGraph.TearDown();
    if (media::devices::BuildLocalVideoGraph(m_pLocalVideoGraph, sources, cameraPreference, m_opt.smallCapture,
                                             std::move(toSender), m_pSelfView->View().FrameFeed(), deviceOk)) {
        m_pSelfView->View().SetNoCamera(false);
        return true;
    }
    // No camera at all: the self view says so.
    if (!deviceOk) m_pSelfView->View().SetNoCamera(true);
    // Nothing half-built stays behind: another camera may be tried.
    m_pLocalVideoGraph.TearDown();
    return false;
}

bool CallScreen::ToggleMicrophone() {
    m_bMicOn = !m_bMicOn;
    if (m_pLocalAudioGraph.Exists()) SetMicrophoneOn(m_pLocalAudioGraph, m_bMicOn);
    return m_bMicOn;
}

void CallScreen::Place(const Rect& r) {
    if (r.width <= 0 || r.height <= 0) {
        Shrink();
        return;
    }
    PlaceView(m_window, r, m_parentRect ? m_parentRect() : Rect {});
    m_rect = r;
    if (!m_bHidden && m_opt.mode != ScreenMode::Audio) {
        gtk_widget_show(m_window);
        Raise(m_window);
    }
}

void CallScreen::Shrink() {
    gtk_widget_hide(m_window);
    m_rect = {};
}

Rect CallScreen::LargeRect(const Rect& parent) const { return Offset(CallScreenRect(m_bFullSize), parent); }

void CallScreen::SetVideoScreenRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    m_nPosX = x;
    m_nPosY = y;
    m_nVideoWidth = width;
    m_nVideoHeight = height;
    const Rect r {x, y, width, height};
    if (r != m_rect) Place(r);
}

void CallScreen::SetVideoPosition(int32_t, int32_t) {
    // The view scales (and for the portrait crops) whenever it draws.
    gtk_widget_queue_draw(m_view.Widget());
}

void CallScreen::LayoutVideoScreen() {
    if (m_bLayoutFrozen) return;
    const Rect P = m_parentRect ? m_parentRect() : Rect {};
    switch (m_opt.mode) {
    case ScreenMode::Audio:
    case ScreenMode::TestSound:
        if (m_rect.width || m_rect.height || gtk_widget_get_visible(m_window)) Shrink();
        return;
    case ScreenMode::Video: break;
    default: {
        const Rect r {P.x + m_nPosX, P.y + m_nPosY, m_nVideoWidth, m_nVideoHeight};
        if (r != m_rect) Place(r);
        return;
    }
    }
    if (m_opt.smallCapture) {
        // The conference's own screen: only its self view shows, in the
        // middle of the tile grid.
        const Rect mid = Offset(ConferenceSelfViewRect(), P);
        m_nPosX = mid.x;
        m_nPosY = mid.y;
        if (m_pSelfView && m_pSelfView->WindowRect() != mid) {
            Shrink();
            m_pSelfView->MoveSelfView(mid.x, mid.y, mid.width, mid.height);
        }
        return;
    }
    if (m_bRemoteLarge) {
        const Rect r {P.x + 1, P.y + 24, m_nVideoWidth, m_nVideoHeight};
        if (r != m_rect) Place(r);
        if (m_pSelfView) {
            const Rect corner = CornerViewRect(m_rect);
            if (m_pSelfView->WindowRect() != corner) {
                m_pSelfView->MoveSelfView(corner.x, corner.y, corner.width, corner.height);
                m_pSelfView->SetSelfVideoPosition(corner.width, corner.height);
            }
        }
        return;
    }
    if (!m_pSelfView) return;
    const Rect large = LargeRect(P);
    if (m_pSelfView->WindowRect() != large) m_pSelfView->MoveSelfView(large.x, large.y, large.width, large.height);
    const Rect corner = CornerViewRect(m_pSelfView->WindowRect());
    if (corner != m_rect) {
        SetVideoScreenRect(corner.x, corner.y, corner.width, corner.height);
        SetVideoPosition(corner.width, corner.height);
    }
}

void CallScreen::ToggleVideoFullSize(bool keep) {
    if (m_opt.smallCapture || !m_pSelfView) return;
    if (!keep) m_bRemoteLarge = !m_bRemoteLarge;
    const Rect P = m_parentRect ? m_parentRect() : Rect {};
    const Rect large = LargeRect(P);
    SelfView& self = *m_pSelfView;
    if (m_bRemoteLarge) {
        SetVideoScreenRect(large.x, large.y, large.width, large.height);
        SetVideoPosition(large.width, large.height);
        self.SetCut(nullptr);
        const Rect corner = CornerViewRect(large);
        self.MoveSelfView(corner.x, corner.y, corner.width, corner.height);
        self.SetSelfVideoPosition(corner.width, corner.height);
        if (!self.Hidden()) Raise(self.Window());
    } else {
        self.MoveSelfView(large.x, large.y, large.width, large.height);
        self.SetSelfVideoPosition(large.width, large.height);
        const Rect corner = CornerViewRect(large);
        SetVideoScreenRect(corner.x, corner.y, corner.width, corner.height);
        SetVideoPosition(corner.width, corner.height);
        const Rect cut = SwappedSelfViewCut(m_bFullSize);
        self.SetCut(&cut);
        if (!m_bHidden) Raise(m_window);
    }
}

void CallScreen::SetFullSize(bool full) {
    m_bFullSize = full;
    const Rect area = CallScreenRect(full);
    SetVideoPosition(area.width, area.height);
    m_nVideoWidth = area.width;
    m_nVideoHeight = area.height;
    m_bLayoutFrozen = true;
    ToggleVideoFullSize(true);
    m_bLayoutFrozen = false;
    ShowVideoScreen();
}

void CallScreen::HideVideoScreen() {
    m_bHidden = true;
    gtk_widget_hide(m_window);
    HideSelfView();
}

void CallScreen::ShowVideoScreen() {
    m_bHidden = false;
    if (m_opt.mode != ScreenMode::Audio && m_rect.width > 0 && m_rect.height > 0) {
        gtk_widget_show(m_window);
        Raise(m_window);
    }
    if (m_pSelfView) {
        m_pSelfView->ShowSelfView();
        // The small picture stays on top of the large one.
        if (!m_bRemoteLarge && m_rect.width > 0) Raise(m_window);
    }
}

void CallScreen::HideSelfView() {
    if (m_pSelfView) m_pSelfView->HideSelfView();
}

void CallScreen::ShapeConferenceTile(bool force) {
    const Rect P = m_parentRect ? m_parentRect() : Rect {};
    const Rect r = Offset(ConferenceTileRect(m_opt.tileIndex), P);
    m_nVideoWidth = r.width;
    m_nVideoHeight = r.height;
    if (force || r != m_rect) Place(r);
    // Following the window keeps a hole the pointer still rests in: the user's
    // click there is for the page's control under it. Forced, it closes.
    SetTileRegion(!force && m_bHoleOpen && !PointerOutside());
}

void CallScreen::SetTileRegion(bool withHole) {
    const Rect n = ConferenceTileNotch(m_opt.tileIndex), h = ConferenceTileHoverHole();
    const cairo_rectangle_int_t all {0, 0, m_rect.width, m_rect.height}, notch {n.x, n.y, n.width, n.height},
        hole {h.x, h.y, h.width, h.height};
    cairo_region_t* region = cairo_region_create_rectangle(&all);
    cairo_region_subtract_rectangle(region, &notch);
    if (withHole) cairo_region_subtract_rectangle(region, &hole);
    m_view.SetShape(region);
    cairo_region_destroy(region);
    m_bHoleOpen = withHole;
}

bool CallScreen::PointerOutside() const {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return x < m_rect.x || y < m_rect.y || x >= m_rect.Right() || y >= m_rect.Bottom();
}

void CallScreen::CloseHole() {
    if (m_bHoleOpen) ShapeConferenceTile(true);
}

gboolean CallScreen::OnMotion(GtkWidget*, GdkEventMotion* ev, gpointer self) {
    auto* s = static_cast<CallScreen*>(self);
    const Rect box = ConferenceTileHoverHole();
    const bool inBox = ev->x >= box.x && ev->y >= box.y && ev->x < box.Right() && ev->y < box.Bottom();
    if (!s->m_bMouseOut || inBox || s->m_nTimerHover) return FALSE;
    s->m_bMouseOut = false;
    // The hover notice: the pointer came to rest on the tile.
    s->m_nTimerHover = g_timeout_add(
        10,
        [](gpointer self) -> gboolean {
            auto* s = static_cast<CallScreen*>(self);
            s->m_nTimerHover = 0;
            if (!s->PointerOutside()) s->SetTileRegion(true);
            return G_SOURCE_REMOVE;
        },
        s);
    return FALSE;
}

gboolean CallScreen::OnLeave(GtkWidget*, GdkEventCrossing*, gpointer self) {
    auto* s = static_cast<CallScreen*>(self);
    s->m_bMouseOut = true;
    if (s->PointerOutside()) s->CloseHole();
    return FALSE;
}

void CallScreen::MarkForDestroy(std::function<void()> destroy) {
    m_opt.attenderId = -1;
    m_destroy = std::move(destroy);
    if (m_nTimerDestroy) g_source_remove(m_nTimerDestroy);
    m_nTimerDestroy = g_timeout_add(
        1000,
        [](gpointer self) -> gboolean {
            auto* s = static_cast<CallScreen*>(self);
            s->m_nTimerDestroy = 0;
            // The owner may delete the screen from here: nothing of it is
            // touched afterwards.
            auto destroy = std::move(s->m_destroy);
            if (destroy) destroy();
            return G_SOURCE_REMOVE;
        },
        this);
}

}  // namespace media::devices
