// Where the hover info window opens: left of the main window, or on its
// right when the screen has no room on the left.
#include <gtest/gtest.h>

#include <vector>

#include "main/info_window.h"

namespace mainwnd {
namespace {

TEST(InfoWindowPlace, LeftOfTheMainWindowWhenThereIsRoom) {
    struct Case {
        int x, mainLeft, mainRight, want;
    } cases[] = {
        {500 + 10 - kInfoWindowWidth, 500, 771, 268},
        {242 - kInfoWindowWidth, 242, 513, 0},   // exactly the room it needs
        {241 - kInfoWindowWidth, 241, 512, 512},  // one pixel short: the right side
        {0 + 10 - kInfoWindowWidth, 0, 271, 271},
    };
    for (const Case& c : cases) EXPECT_EQ(InfoWindowLeft(c.x, c.mainLeft, c.mainRight), c.want) << c.mainLeft;
}

// The tops a slide passes through until it ends on its target.
std::vector<int> SlideTops(int start, int target) {
    std::vector<int> tops;
    bool done = false;
    for (int step = 0; !done && step < 100; ++step) tops.push_back(InfoSlideTop(start, target, step, &done));
    return tops;
}

TEST(InfoWindowSlide, AcceleratesAndEndsOnTheTarget) {
    EXPECT_EQ(SlideTops(100, 110), (std::vector<int>{101, 101, 103, 107, 110}));
    EXPECT_EQ(SlideTops(100, 140), (std::vector<int>{101, 101, 103, 107, 113, 121, 131, 140}));
    EXPECT_EQ(SlideTops(140, 100), (std::vector<int>{139, 139, 137, 133, 127, 119, 109, 100}));
    // Already there: the first tick ends the slide.
    EXPECT_EQ(SlideTops(100, 100), (std::vector<int>{100}));
}

TEST(InfoWindowHover, PointerNearTheCardOrOverTheMainWindowKeepsIt) {
    // Card 10..252 x 200..465, main window 300..571 x 100..616.
    struct Case {
        int px, py;
        bool keeps;
    } cases[] = {
        {100, 300, true},  {100, 100, true},  {100, 99, false}, {100, 565, true}, {100, 566, false},
        {9, 300, false},   {253, 300, false}, {300, 616, true}, {571, 100, true}, {572, 300, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PointerKeepsInfoOpen(c.px, c.py, 10, 200, 252, 465, 300, 100, 571, 616), c.keeps) << c.px << "," << c.py;
}

TEST(InfoWindowCrowd, CategoryTextsAreTheSearchNames) {
    // The card names a category as the crowd search and crowd creation do.
    const struct {
        int32_t category;
        const char* text;
    } cases[] = {{0, "不限"}, {1, "车行天下"}, {2, "动漫"}, {14, "同学"}, {21, "追星族"}, {22, "其它"},
                 {23, "其它"}, {-1, "其它"}, {1000, "其它"}};
    for (const auto& c : cases) EXPECT_EQ(CrowdCategoryText(c.category), c.text) << c.category;
}

}  // namespace
}  // namespace mainwnd
