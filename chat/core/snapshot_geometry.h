#pragma once
// The screen capture's rules without a display: the selection rectangle and
// its tracker (hit test, move, resize, rubber band), where the toolbar goes,
// the capture menu's commands and what the chat window restores when a
// capture ends. Pure functions.

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/popup_menu.h"

namespace chat {

// Capture menu 1525 ("m_snapshot").
enum : uint32_t {
    ID_SNAPSHOT_MODE1 = 33429,  // hide every window
    ID_SNAPSHOT_MODE2 = 33427,  // hide this window
    ID_SNAPSHOT_MODE3 = 33425,  // hide nothing
};

std::vector<ui::MenuItem> BuildSnapshotMenu();
// Where the capture menu opens, from the chat window's top-left corner.
inline constexpr int kSnapshotMenuDx = 310;
inline constexpr int kSnapshotMenuDy = 411;

// The capture mode a menu command starts (0, 1 or 2), none for other ids.
std::optional<int> SnapshotModeOfCommand(uint32_t nID);

// What the chat window does when a capture ends, by its capture mode.
struct SnapshotEndPlan {
    bool restoreMainWindow = false;  // WM_RESTOREMAINWND, then every chat window after 300 ms
    bool showThisWindow = false;     // this window back, faded in
    bool layerAgain = false;         // the windows the capture made opaque translucent again
};
SnapshotEndPlan PlanSnapshotEnd(int64_t nCaptureMode);

// A rectangle in screen pixels; right and bottom are exclusive.
struct SnapRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const SnapRect&) const = default;
};

// left <= right and top <= bottom.
SnapRect NormalizeRect(SnapRect r);
// The selection a capture starts with: 240 x 40, centred across, 60 pixels
// above the middle.
SnapRect InitialSelection(int W, int H);

inline constexpr int kTrackerMinSize = 4;
inline constexpr int kTrackerHandleSize = 8;

// The toolbar (107 x 48) under the selection's bottom-right corner (r, b),
// kept on a W x H screen.
struct SnapPoint {
    int x = 0, y = 0;
    bool operator==(const SnapPoint&) const = default;
};
inline constexpr int kSnapshotToolbarWidth = 107;
inline constexpr int kSnapshotToolbarHeight = 48;
SnapPoint PlaceSnapshotToolbar(int r, int b, int W, int H);

// What a press on the selection hits. Handles sit on the corners and the
// middles of the sides, centred on the border.
enum class TrackerHit {
    Nothing = -1,
    TopLeft = 0, TopRight, BottomRight, BottomLeft,
    Top, Right, Bottom, Left,
    Middle,
};
TrackerHit TrackerHitTest(const SnapRect& sel, int x, int y);
// The square of handle `h` (one of the eight handles) of the selection.
SnapRect TrackerHandleRect(const SnapRect& sel, TrackerHit h);

// One drag of the tracker: started at a press with what it hit (Nothing:
// a new rectangle from the press point), moved to (x, y). Reads the
// selection as it was at the press.
struct TrackerDrag {
    TrackerHit hit = TrackerHit::Nothing;
    SnapRect start;
    int x0 = 0, y0 = 0;
};
TrackerDrag BeginTrackerDrag(const SnapRect& sel, int x, int y);
// The rectangle while the pointer is at (x, y), not yet normalised (the
// rubber band and a resize may turn inside out).
SnapRect TrackerDragTo(const TrackerDrag& d, int x, int y);
// The selection after the button comes up at (x, y): normalised, kept on
// the screen; a rectangle below the minimum size keeps the selection that
// was there before the press.
SnapRect EndTrackerDrag(const TrackerDrag& d, int x, int y, int W, int H);

}  // namespace chat
