// The call's video screen and its self view: the remote picture of a call
// (or of a conference attender) in a window laid over the page of the
// window that owns it, with the own camera's picture in a small self view
// in its top-right corner. A double click on either asks the owner to swap
// the two pictures; the owner's layout switches between the normal and the
// full-size video area. Both are laid over the owner's page, so they go
// with the owner when it is minimised or covered; places are given in
// screen coordinates: P below is the owner's window rectangle on the screen.
//
// How a call uses it (UI thread, except where said):
//   Options o; o.attenderId = peer; o.onFullSizeOff = post WM_VIDEOFULLSIZEOFF
//       to the chat window; o.keepAwake = SendZeroMouseMove;
//   auto screen = std::make_unique<CallScreen>(chatGtkWindow, [] { return P; }, o);
//   auto sink = screen->VideoSink();  // keep it as long as the receiver:
//   MediaReceiver receiver(true, sink.get(), ...);  // deliveries come on the
//       player thread at any time, also after the screen is gone (they are
//       refused then, and the receiver is not silenced);
//   screen->BuildLocalVideoGraph(sources, camera, toSender, deviceOk);  // the
//       self view and the camera's I420 frames for the sender;
//   screen->SetVideoScreenRect(P.x + 1, P.y + 24, 421, 316); screen->LayoutVideoScreen();
//       (and LayoutVideoScreen again whenever the chat window moves);
//   on WM_VIDEOFULLSIZEOFF and the switch button:
//       SetLayoutFrozen(true); ToggleVideoFullSize(false); SetLayoutFrozen(false);
//   the screen-size button: SetFullSize(true / false);
//   the snapshot button: SaveVideoSnapshot(true);
//   the end of the call: delete the screen (graphs stop, windows go).
// Conference tiles: smallReceive, tileIndex and ShapeConferenceTile; the own
// conference screen: smallCapture (only its self view shows).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/devices/media_graph.h"
#include "media/devices/screen_geometry.h"
#include "media/devices/view/video_view.h"
#include "media/remote_frames.h"

namespace media::devices {

// The small window with this user's own camera picture.
class SelfView {
public:
    // Laid over the owner's page; `ownerRect` is the owner's window
    // rectangle on the screen.
    SelfView(GtkWindow* owner, std::function<Rect()> ownerRect);
    ~SelfView();
    SelfView(const SelfView&) = delete;
    SelfView& operator=(const SelfView&) = delete;

    GtkWidget* Window() const { return m_window; }
    VideoView& View() { return m_view; }
    // Where the window was last put, on the screen.
    const Rect& WindowRect() const { return m_rect; }
    bool Hidden() const { return m_bHidden; }
    int32_t Width() const { return m_nWidth; }
    int32_t Height() const { return m_nHeight; }

    // Back at the last top-left, with the last size, on top.
    void ShowSelfView();
    // Records the size; moves the window only while it is not hidden.
    void MoveSelfView(int32_t x, int32_t y, int32_t width, int32_t height);
    // The picture always fills the view; kept for the layouts' calls.
    void SetSelfVideoPosition(int32_t width, int32_t height);
    // Off the screen (x = -1000) with its size, hidden.
    void HideSelfView();
    // The window's shape: the whole rectangle, or without `cut` (relative to
    // the window), through which the small remote picture shows.
    void SetCut(const Rect* cut);

    void SetOnDoubleClick(std::function<void()> fn) { m_view.SetOnDoubleClick(std::move(fn)); }

private:
    void Place(const Rect& r, bool show);

    GtkWidget* m_window = nullptr;  // the view's widget, laid over the owner's page
    VideoView m_view;
    std::function<Rect()> m_ownerRect;
    Rect m_rect {-1000, 0, 0, 0};
    int32_t m_nWidth = kSelfViewWidth, m_nHeight = kSelfViewHeight;
    bool m_bHidden = false;
};

class CallScreen {
public:
    // The parent's window rectangle on the screen (P of the layouts).
    using ParentRectFn = std::function<Rect()>;

    struct Options {
        ScreenMode mode = ScreenMode::Video;  // Audio: the screen stays hidden
        bool smallReceive = false;  // conference tile: 320 x 240 pictures
        bool smallCapture = false;  // the conference's own screen: the camera at 320 x 240
        int64_t attenderId = 0;     // the peer whose picture this is
        int32_t tileIndex = 0;      // conference tile: 0 to 3 in the 2 x 2 grid
        // A double click on the screen or the self view while the self view
        // exists: the owner posts WM_VIDEOFULLSIZEOFF to its window.
        std::function<void()> onFullSizeOff;
        // Every keepAwakeMs (50 s) while the screen exists: the session
        // counts as active.
        std::function<void()> keepAwake;
        uint32_t keepAwakeMs = 50000;
        // A tile of a live video conference this user created: hovering it
        // opens a hole through which the page's delete control for the
        // attender is reached; it closes once the pointer has left the tile.
        bool hoverHole = false;
    };

    CallScreen(GtkWindow* parent, ParentRectFn parentRect, Options options);
    ~CallScreen();
    CallScreen(const CallScreen&) = delete;
    CallScreen& operator=(const CallScreen&) = delete;

    ScreenMode Mode() const { return m_opt.mode; }
    // The keep-awake moves run while the screen exists.
    bool KeepsAwake() const { return m_nTimerKeepAwake != 0; }
    int64_t AttenderId() const { return m_opt.attenderId; }  // -1 once marked for destruction
    int32_t RecvWidth() const { return m_opt.smallReceive ? 320 : 640; }
    int32_t RecvHeight() const { return m_opt.smallReceive ? 240 : 480; }
    GtkWidget* Window() const { return m_window; }
    VideoView& View() { return m_view; }
    SelfView* GetSelfView() const { return m_pSelfView.get(); }

    // The remote pictures' way in; safe from any thread, also after the
    // screen is gone.
    std::shared_ptr<IVideoSink> VideoSink() const { return m_sink; }

    // The camera: I420 to `toSender` (320 x 240 with smallCapture, else 640 x
    // 480) and its picture in the self view, made here. `deviceOk` as for
    // the graph builder. False when the graph could not run; the self view
    // then keeps its placeholder and the build may be tried again.
    bool BuildLocalVideoGraph(ISourceFactory& sources, uint64_t cameraPreference, FrameFn toSender, bool& deviceOk);
    // The other graphs of the call live and die with the screen.
    MediaGraph& LocalAudioGraph() { return m_pLocalAudioGraph; }
    MediaGraph& RemoteAudioGraph() { return m_pRemoteAudioGraph; }
    // Flips the microphone (the local audio graph drops its samples while
    // off); the new state.
    bool ToggleMicrophone();
    bool MicOn() const { return m_bMicOn; }

    // Places the screen and the self view for the mode relative to the
    // parent; nothing while the layout is frozen.
    void LayoutVideoScreen();
    void SetVideoScreenRect(int32_t x, int32_t y, int32_t width, int32_t height);
    void SetVideoPosition(int32_t width, int32_t height);
    // Swaps the remote picture and the self view (keep false) or puts the
    // current arrangement in place again (keep true).
    void ToggleVideoFullSize(bool keep);
    // The call layout's video area: 640 x 480 (full) or 421 x 316.
    void SetFullSize(bool full);
    void SetLayoutFrozen(bool frozen) { m_bLayoutFrozen = frozen; }
    void HideVideoScreen();
    // Shown again by the layouts: the screen and, when it exists, the self view.
    void ShowVideoScreen();
    void HideSelfView();
    // A conference tile at its place in the grid, its notch cut out; the
    // hover hole stays open only unforced and with the pointer still on the tile.
    void ShapeConferenceTile(bool force);
    bool HoleOpen() const { return m_bHoleOpen; }
    // The tile's attender has gone: the id becomes -1 and `destroy` runs a
    // second later (the owner posts WM_CONFERENCEDESTROYSCREEN and deletes
    // every tile so marked).
    void MarkForDestroy(std::function<void()> destroy);
    // The remote picture in a new image file (see VideoView::SaveSnapshot).
    std::string SaveVideoSnapshot(bool large) { return m_view.SaveSnapshot(large); }

    bool RemoteLarge() const { return m_bRemoteLarge; }
    bool FullSize() const { return m_bFullSize; }
    bool Hidden() const { return m_bHidden; }
    // Where the screen was last put, on the screen.
    const Rect& ScreenRect() const { return m_rect; }

private:
    Rect LargeRect(const Rect& parent) const;
    void SetTileRegion(bool withHole);
    bool PointerOutside() const;
    void CloseHole();
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* ev, gpointer self);
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing*, gpointer self);
    void Place(const Rect& r);
    void Shrink();
    void FullSizeOff();

    Options m_opt;
    ParentRectFn m_parentRect;
    GtkWindow* m_parent;
    GtkWidget* m_window = nullptr;
    VideoView m_view;
    std::shared_ptr<RemoteVideoSink> m_sink;
    std::unique_ptr<SelfView> m_pSelfView;
    MediaGraph m_pLocalVideoGraph, m_pLocalAudioGraph, m_pRemoteAudioGraph;
    Rect m_rect;
    int32_t m_nPosX = 0, m_nPosY = 0, m_nVideoWidth = 421, m_nVideoHeight = 316;
    bool m_bFullSize = false, m_bRemoteLarge = true, m_bHidden = false, m_bLayoutFrozen = false, m_bMicOn = true;
    guint m_nTimerKeepAwake = 0, m_nTimerHover = 0, m_nTimerHoverCheck = 0, m_nTimerDestroy = 0;
    bool m_bMouseOut = true, m_bHoleOpen = false;
    std::function<void()> m_destroy;
};

}  // namespace media::devices
