/*
 * Holds the fixed pixel places of the call, conference and setup screens and works out which part
 * of a picture a screen shows; no function keeps state.
 */
#include "media/devices/screen_geometry.h"

namespace media::devices {

namespace {
constexpr int32_t kTileWidth = 210, kTileHeight = 158;
}

Rect CallScreenRect(bool fullSize) { return fullSize ? Rect {1, 24, 640, 480} : Rect {1, 24, 421, 316}; }

Rect CornerViewRect(const Rect& large) {
    return {large.Right() - kSelfViewWidth, large.y, kSelfViewWidth, kSelfViewHeight};
}

Rect SwappedSelfViewCut(bool fullSize) {
    const int32_t width = fullSize ? 640 : 421;
    return {width - kSelfViewWidth, 0, kSelfViewWidth, kSelfViewHeight};
}

// Steps of 211 and 159 exceed the tile size by one, leaving a one-pixel line between tiles; index
// 3 lands at (212, 183).
Rect ConferenceTileRect(int32_t index) {
    const int32_t col = (index == 1 || index == 3) ? 1 : 0;
    const int32_t row = (index == 2 || index == 3) ? 1 : 0;
    return {1 + 211 * col, 24 + 159 * row, kTileWidth, kTileHeight};
}

// Together the notches clear (188, 164) to (235, 200) in the window, one pixel beyond
// ConferenceSelfViewRect on each side, so the two must change together.
Rect ConferenceTileNotch(int32_t index) {
    switch (index) {
    case 0: return {187, 140, 23, 18};
    case 1: return {0, 140, 23, 18};
    case 2: return {187, 0, 23, 17};
    case 3: return {0, 0, 23, 17};
    }
    return {};
}

Rect ConferenceTileHoverHole() { return {77, 36, 59, 67}; }

Rect ConferenceSelfViewRect() { return {189, 165, kSelfViewWidth, kSelfViewHeight}; }

Rect SetupScreenRect(ScreenMode mode) {
    switch (mode) {
    case ScreenMode::CameraPreview: return {16, 35, 240, 180};
    case ScreenMode::PortraitPreview: return {28, 45, 216, 248};
    case ScreenMode::LevelMeter: return {16, 307, 239, 32};
    default: return {};
    }
}

Rect SourceCrop(ScreenMode mode, int32_t width, int32_t height) {
    if (mode != ScreenMode::PortraitPreview) return {0, 0, width, height};
    // 640 x 480 gives 417 (from 417.6) at x = 111; the clamp below keeps x from going negative.
    int32_t crop = static_cast<int32_t>(height * 0.87);
    if (crop > width) crop = width;
    return {(width - crop) / 2, 0, crop, height};
}

}  // namespace media::devices
