#include "chat/core/snapshot_geometry.h"

#include <gtest/gtest.h>

namespace chat {
namespace {

TEST(SnapshotToolbar, PlacedUnderTheCornerAndKeptOnTheScreen) {
    struct Case {
        int r, b, W, H;
        SnapPoint want;
    } cases[] = {
        {500, 300, 1920, 1080, {392, 310}},     // below the corner, its right edge one pixel left of it
        {1920, 1080, 1920, 1080, {1811, 1034}}, // at the bottom-right: pulled in on both axes
        {1900, 500, 1920, 1080, {1792, 510}},   // only the right side limits
        {600, 1060, 1920, 1080, {492, 1034}},   // only the bottom limits: it covers the selection's foot
        {50, 0, 1920, 1080, {-1, 10}},          // left of the screen: at most one pixel off it
        {0, -40, 1920, 1080, {-1, 3}},          // above the screen: three pixels down
        {10, 10, 100, 40, {-1, 3}},             // a screen smaller than the toolbar: the lower limits win
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.b) + " on " + std::to_string(c.W) + "x" +
                     std::to_string(c.H));
        EXPECT_EQ(PlaceSnapshotToolbar(c.r, c.b, c.W, c.H), c.want);
    }
}

TEST(SnapshotSelection, StartsAsTheHintBoxAndIsNormalised) {
    EXPECT_EQ(InitialSelection(1920, 1080), (SnapRect{840, 460, 1080, 500}));
    EXPECT_EQ(InitialSelection(1280, 800), (SnapRect{520, 320, 760, 360}));
    // Odd sizes: integer halves.
    EXPECT_EQ(InitialSelection(1281, 801), (SnapRect{520, 320, 760, 360}));
    EXPECT_EQ(NormalizeRect({300, 200, 100, 50}), (SnapRect{100, 50, 300, 200}));
    EXPECT_EQ(NormalizeRect({100, 200, 300, 50}), (SnapRect{100, 50, 300, 200}));
    EXPECT_EQ(NormalizeRect({10, 20, 30, 40}), (SnapRect{10, 20, 30, 40}));
}

TEST(SnapshotTracker, HitTest) {
    const SnapRect sel{100, 100, 300, 200};
    struct Case {
        int x, y;
        TrackerHit want;
    } cases[] = {
        {100, 100, TrackerHit::TopLeft},  {96, 96, TrackerHit::TopLeft},   {95, 95, TrackerHit::Nothing},
        {300, 100, TrackerHit::TopRight}, {303, 203, TrackerHit::BottomRight}, {100, 200, TrackerHit::BottomLeft},
        {200, 100, TrackerHit::Top},      {300, 150, TrackerHit::Right},   {200, 200, TrackerHit::Bottom},
        {100, 150, TrackerHit::Left},     {150, 130, TrackerHit::Middle},  {50, 50, TrackerHit::Nothing},
        {400, 150, TrackerHit::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(TrackerHitTest(sel, c.x, c.y), c.want);
    }
    // The handles of an inside-out rectangle are those of its normal form.
    EXPECT_EQ(TrackerHitTest({300, 200, 100, 100}, 100, 100), TrackerHit::TopLeft);
}

TEST(SnapshotTracker, Drags) {
    const int W = 1280, H = 800;
    const SnapRect sel{100, 100, 300, 200};
    struct Case {
        const char* what;
        int x0, y0, x1, y1;
        SnapRect want;
    } cases[] = {
        {"a new rectangle outside", 400, 300, 600, 420, {400, 300, 600, 420}},
        {"dragged up and to the left", 600, 420, 400, 300, {400, 300, 600, 420}},
        {"too small: the selection stays", 400, 300, 402, 350, sel},
        {"a click without a drag: the selection stays", 500, 500, 500, 500, sel},
        {"clipped at the screen's edge", 1200, 700, 1400, 900, {1200, 700, 1280, 800}},
        {"moved by its body", 150, 150, 170, 140, {120, 90, 320, 190}},
        {"moved off the screen: kept whole on it", 150, 150, -500, 1000, {0, 700, 200, 800}},
        {"bottom-right handle", 300, 200, 340, 260, {100, 100, 340, 260}},
        {"top-left handle past the opposite corner", 100, 100, 400, 300, {300, 200, 400, 300}},
        {"right side handle", 300, 150, 250, 10, {100, 100, 250, 200}},
        {"top side handle", 200, 100, 999, 50, {100, 50, 300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TrackerDrag d = BeginTrackerDrag(sel, c.x0, c.y0);
        EXPECT_EQ(EndTrackerDrag(d, c.x1, c.y1, W, H), c.want);
    }
    // While dragging the rubber band may be inside out; it is drawn normalised.
    const TrackerDrag d = BeginTrackerDrag(sel, 600, 420);
    EXPECT_EQ(TrackerDragTo(d, 400, 300), (SnapRect{600, 420, 400, 300}));
}

TEST(SnapshotMenu, CommandsModesAndEnds) {
    const std::vector<ui::MenuItem> menu = BuildSnapshotMenu();
    ASSERT_EQ(menu.size(), 3u);
    struct Case {
        uint32_t id;
        const char* text;
        int mode;
        bool restoreMain, showThis;
    } cases[] = {
        {ID_SNAPSHOT_MODE1, "模式1: 隐藏所有窗口", 0, true, false},
        {ID_SNAPSHOT_MODE2, "模式2: 隐藏当前窗口", 1, false, true},
        {ID_SNAPSHOT_MODE3, "模式3: 显示所有窗口", 2, false, false},
    };
    for (size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(menu[i].id, c.id);
        EXPECT_EQ(menu[i].text, c.text);
        EXPECT_EQ(SnapshotModeOfCommand(c.id), c.mode);
        const SnapshotEndPlan plan = PlanSnapshotEnd(c.mode);
        EXPECT_EQ(plan.restoreMainWindow, c.restoreMain);
        EXPECT_EQ(plan.showThisWindow, c.showThis);
    }
    EXPECT_FALSE(SnapshotModeOfCommand(33358).has_value());
    // A mode nobody gave restores everything, as mode 0 does.
    EXPECT_TRUE(PlanSnapshotEnd(7).restoreMainWindow);
    EXPECT_TRUE(PlanSnapshotEnd(-1).restoreMainWindow);
}

}  // namespace
}  // namespace chat
