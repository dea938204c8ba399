// Where the video screens sit and which part of a picture they show. The
// pages draw their controls around and under these places, so the numbers
// are a contract with them. Rectangles are relative to the parent window.
#pragma once

#include <cstdint>

namespace media::devices {

struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t Right() const { return x + width; }
    int32_t Bottom() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

// The screen's modes.
enum class ScreenMode : int32_t {
    Audio = 0,            // hidden
    Video = 1,            // call screen, conference tile, own conference screen
    CameraPreview = 2,    // device setup
    LevelMeter = 3,       // device setup
    TestSound = 4,        // device setup, hidden
    PortraitPreview = 5,  // portrait snapshot
};

inline constexpr int32_t kSelfViewWidth = 45;
inline constexpr int32_t kSelfViewHeight = 34;

// The call screen in its chat window: (1, 24), 421 x 316 or 640 x 480.
Rect CallScreenRect(bool fullSize);
// The small picture in the top-right corner of a large one.
Rect CornerViewRect(const Rect& large);
// The corner cut out of the large self view when the pictures are swapped,
// relative to the self view.
Rect SwappedSelfViewCut(bool fullSize);

// A conference tile (index 0 to 3 in the 2 x 2 grid), its notch facing the
// grid's centre (relative to the tile) and the hover hole (relative to the
// tile) through which the page's delete control is reached.
Rect ConferenceTileRect(int32_t index);
Rect ConferenceTileNotch(int32_t index);
Rect ConferenceTileHoverHole();
// The own self view in the middle of the tile grid.
Rect ConferenceSelfViewRect();

// The device setup screens of the main window.
Rect SetupScreenRect(ScreenMode mode);

// The part of a picture of width x height a screen shows: the whole
// picture, except the portrait preview's centred crop of width
// int(height x 0.87).
Rect SourceCrop(ScreenMode mode, int32_t width, int32_t height);

}  // namespace media::devices
