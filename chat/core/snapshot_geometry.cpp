/*
 * Computes the geometry and mode decisions of a screen capture from plain numbers, with no state
 * kept between calls. A menu command becomes a capture mode, and that same number later selects
 * the restore plan. A selection drag runs in three steps: the press is hit-tested and stored with
 * the starting rectangle, each move is computed from that stored press, and the release turns the
 * result into the next selection.
 */
#include "chat/core/snapshot_geometry.h"

#include <algorithm>
#include <utility>

namespace chat {

std::vector<ui::MenuItem> BuildSnapshotMenu() {
    std::vector<ui::MenuItem> items;
    for (auto [id, text] : {std::pair<uint32_t, const char*>{ID_SNAPSHOT_MODE1, "模式1: 隐藏所有窗口"},
                            {ID_SNAPSHOT_MODE2, "模式2: 隐藏当前窗口"},
                            {ID_SNAPSHOT_MODE3, "模式3: 显示所有窗口"}}) {
        ui::MenuItem item;
        item.id = id;
        item.text = text;
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<int> SnapshotModeOfCommand(uint32_t nID) {
    // The index in this table is the mode, so its order must match the cases of PlanSnapshotEnd.
    // The ids descend, so a table does the mapping: 33427 sits at index 1 and gives mode 1.
    constexpr uint32_t kModes[] = {ID_SNAPSHOT_MODE1, ID_SNAPSHOT_MODE2, ID_SNAPSHOT_MODE3};
    for (int mode = 0; mode < 3; ++mode)
        if (kModes[mode] == nID) return mode;
    return std::nullopt;
}

SnapshotEndPlan PlanSnapshotEnd(int64_t nCaptureMode) {
    switch (nCaptureMode) {
    case 1: return {false, true, true};
    case 2: return {false, false, true};
    // Mode 0, and any value nobody gave, brings everything back.
    default: return {true, false};
    }
}

SnapRect NormalizeRect(SnapRect r) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

SnapRect InitialSelection(int W, int H) {
    // On a 1920 x 1080 screen this gives left 840 and top 520 - 60 = 460, so the selection is
    // {840, 460, 1080, 500}.
    const int left = (W - 240) / 2;
    const int top = (H - 40) / 2 - 60;
    return {left, top, left + 240, top + 40};
}

SnapPoint PlaceSnapshotToolbar(int r, int b, int W, int H) {
    // Upper limit first, then lower: on a screen too small for both the
    // toolbar keeps its top-left corner visible.
    int x = std::min(r - 108, W - 109);
    x = std::max(x, -1);
    int y = std::min(b + 10, H - 46);
    y = std::max(y, 3);
    return {x, y};
}

SnapRect TrackerHandleRect(const SnapRect& sel, TrackerHit h) {
    const SnapRect r = NormalizeRect(sel);
    const int hs = kTrackerHandleSize;
    const int cx = r.left + r.Width() / 2;
    const int cy = r.top + r.Height() / 2;
    int x = 0, y = 0;
    switch (h) {
    case TrackerHit::TopLeft: x = r.left; y = r.top; break;
    case TrackerHit::TopRight: x = r.right; y = r.top; break;
    case TrackerHit::BottomRight: x = r.right; y = r.bottom; break;
    case TrackerHit::BottomLeft: x = r.left; y = r.bottom; break;
    case TrackerHit::Top: x = cx; y = r.top; break;
    case TrackerHit::Right: x = r.right; y = cy; break;
    case TrackerHit::Bottom: x = cx; y = r.bottom; break;
    case TrackerHit::Left: x = r.left; y = cy; break;
    // Middle and Nothing have no handle; their empty rectangle contains no point.
    default: return {};
    }
    return {x - hs / 2, y - hs / 2, x - hs / 2 + hs, y - hs / 2 + hs};
}

TrackerHit TrackerHitTest(const SnapRect& sel, int x, int y) {
    auto inside = [x, y](const SnapRect& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
    // Handles go before the interior because they overlap it by half their size. The enum's order
    // puts corners first, so on a tiny selection where handles overlap a corner wins over a side.
    for (int h = 0; h < 8; ++h)
        if (inside(TrackerHandleRect(sel, static_cast<TrackerHit>(h)))) return static_cast<TrackerHit>(h);
    return inside(NormalizeRect(sel)) ? TrackerHit::Middle : TrackerHit::Nothing;
}

TrackerDrag BeginTrackerDrag(const SnapRect& sel, int x, int y) {
    return {TrackerHitTest(sel, x, y), NormalizeRect(sel), x, y};
}

SnapRect TrackerDragTo(const TrackerDrag& d, int x, int y) {
    // Offsets are taken from the press point and applied to the starting rectangle, so calls do
    // not build on one another and skipped moves do no harm.
    const int dx = x - d.x0, dy = y - d.y0;
    SnapRect r = d.start;
    switch (d.hit) {
    case TrackerHit::Nothing: return {d.x0, d.y0, x, y};
    case TrackerHit::Middle: return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    case TrackerHit::TopLeft: r.left += dx; r.top += dy; break;
    case TrackerHit::TopRight: r.right += dx; r.top += dy; break;
    case TrackerHit::BottomRight: r.right += dx; r.bottom += dy; break;
    case TrackerHit::BottomLeft: r.left += dx; r.bottom += dy; break;
    case TrackerHit::Top: r.top += dy; break;
    case TrackerHit::Right: r.right += dx; break;
    case TrackerHit::Bottom: r.bottom += dy; break;
    case TrackerHit::Left: r.left += dx; break;
    }
    return r;
}

SnapRect EndTrackerDrag(const TrackerDrag& d, int x, int y, int W, int H) {
    SnapRect r = NormalizeRect(TrackerDragTo(d, x, y));
    if (d.hit == TrackerHit::Middle) {
        // A moved selection keeps its size and stays whole on the screen.
        const int dx = std::clamp(r.left, 0, std::max(0, W - r.Width())) - r.left;
        // The inner max keeps the upper bound from falling below 0, which std::clamp requires,
        // when the selection is taller than the screen.
        const int dy = std::clamp(r.top, 0, std::max(0, H - r.Height())) - r.top;
        r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    } else {
        // A resize or new rectangle is cut at the screen edge instead of shifted: a right edge
        // dragged to 2000 on a 1920 wide screen ends at 1920.
        r = {std::clamp(r.left, 0, W), std::clamp(r.top, 0, H), std::clamp(r.right, 0, W), std::clamp(r.bottom, 0, H)};
    }
    // A plain click outside the selection yields a 0 x 0 rectangle and so leaves the old selection
    // in place.
    if (r.Width() < kTrackerMinSize || r.Height() < kTrackerMinSize) return d.start;
    return r;
}

}  // namespace chat
