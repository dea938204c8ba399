#pragma once
// Window regions that cut the corners of the main and chat windows.

#include <vector>

#include "platform/message_queue.h"

namespace ui {

struct RegionPoint {
    int x, y;
    bool operator==(const RegionPoint&) const = default;
};

// The polygon for a window of w by h pixels, in window coordinates: 12
// points with small corners, else 10.
std::vector<RegionPoint> RoundedRegionPoints(int w, int h, bool bSmallCorners);

// Which pixel rows/columns the polygon covers (alternate fill rule), as a
// row-major mask of w*h bytes (1 inside). The region the window gets.
std::vector<unsigned char> RasteriseRegion(const std::vector<RegionPoint>& pts, int w, int h);

// Sets the window's region from its current size; no redraw.
void SetRoundedRegion(platform::HWND hWnd, bool bSmallCorners);
// The same for the size the window is being given (a resize asked for is
// not its current size until the window system has answered).
void SetRoundedRegion(platform::HWND hWnd, bool bSmallCorners, int w, int h);
void SetRoundedRegionMain(platform::HWND hWnd);

}  // namespace ui
