/*
 * Holds the screen rectangles, notches and picture crops to fixed pixel values in one table, then
 * checks that the notches of two opposite tiles meet around the own view. Rectangles read x, y,
 * width, height. A notch counts from its tile's corner, so the tile's position is added before the
 * two are compared.
 */
#include <gtest/gtest.h>

#include "media/devices/screen_geometry.h"

using namespace media::devices;

namespace {

// The portrait crop is 0.87 of the height wide, cut to whole pixels and centred: 480 gives 417 and
// an x of (640 - 417) / 2 = 111; 240 gives 208, which a picture 100 wide holds down to 100. Tiles
// stand one pixel apart: tile 0 covers x 1 to 210 and tile 1 starts at 212.
TEST(ScreenGeometry, PlacesAgreedWithThePages) {
    struct Case {
        const char* what;
        Rect got, expected;
    } cases[] = {
        {"call screen", CallScreenRect(false), {1, 24, 421, 316}},
        {"full-size call screen", CallScreenRect(true), {1, 24, 640, 480}},
        {"self view in the screen's corner", CornerViewRect(CallScreenRect(false)), {377, 24, 45, 34}},
        {"cut of the swapped self view", SwappedSelfViewCut(false), {376, 0, 45, 34}},
        {"cut of the swapped full-size self view", SwappedSelfViewCut(true), {595, 0, 45, 34}},
        {"tile 0", ConferenceTileRect(0), {1, 24, 210, 158}},
        {"tile 1", ConferenceTileRect(1), {212, 24, 210, 158}},
        {"tile 2", ConferenceTileRect(2), {1, 183, 210, 158}},
        {"tile 3", ConferenceTileRect(3), {212, 183, 210, 158}},
        {"notch of tile 0 at its bottom right", ConferenceTileNotch(0), {187, 140, 23, 18}},
        {"notch of tile 3 at its top left", ConferenceTileNotch(3), {0, 0, 23, 17}},
        {"hover hole 59 x 67", ConferenceTileHoverHole(), {77, 36, 59, 67}},
        {"own view amid the tiles", ConferenceSelfViewRect(), {189, 165, 45, 34}},
        {"camera preview", SetupScreenRect(ScreenMode::CameraPreview), {16, 35, 240, 180}},
        {"portrait preview", SetupScreenRect(ScreenMode::PortraitPreview), {28, 45, 216, 248}},
        {"level meter", SetupScreenRect(ScreenMode::LevelMeter), {16, 307, 239, 32}},
        {"call picture shown whole", SourceCrop(ScreenMode::Video, 640, 480), {0, 0, 640, 480}},
        {"portrait crop of 640 x 480: 417 wide, centred", SourceCrop(ScreenMode::PortraitPreview, 640, 480),
         {111, 0, 417, 480}},
        {"portrait crop of 320 x 240", SourceCrop(ScreenMode::PortraitPreview, 320, 240), {56, 0, 208, 240}},
        {"portrait crop never wider than the picture", SourceCrop(ScreenMode::PortraitPreview, 100, 240),
         {0, 0, 100, 240}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what << ": got " << c.got.x << "," << c.got.y << " " << c.got.width << "x"
                                     << c.got.height;
    }
    // The notches of the four tiles leave a hole of about 45 x 34 in the
    // middle of the grid, where the own view sits.
    const Rect t0 = ConferenceTileRect(0), n0 = ConferenceTileNotch(0);
    // 1 + 187 = 188 on the left and 212 + 23 = 235 on the right: the own view, 45 wide from 189,
    // has one pixel free on each side.
    EXPECT_EQ(t0.x + n0.x, 188);
    EXPECT_EQ(ConferenceTileRect(3).x + ConferenceTileNotch(3).Right(), 235);
}

}  // namespace
