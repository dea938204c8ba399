#include "main/core/main_skins.h"

#include <gtest/gtest.h>

namespace mainwnd {
namespace {

TEST(ShowSkinStepTest, SwitchAndReset) {
    struct Case { bool reset; int32_t option; int32_t optionAfter; int32_t shown; };
    const Case cases[] = {
        {false, 0, 1, 1},
        {false, 1, 9, 9},
        {false, 9, 9, 9},  // stays: the page cycles the custom pictures
        {false, 5, 9, 9},  // a value the page does not know ends at custom too
        {true, 1, 1, 0},   // reset shows picture 0 and keeps the option
        {true, 9, 9, 0},
    };
    for (const Case& k : cases) {
        const SkinStep s = ShowSkinStep(k.reset, k.option);
        EXPECT_EQ(s.option, k.optionAfter) << k.reset << " " << k.option;
        EXPECT_EQ(s.shown, k.shown) << k.reset << " " << k.option;
    }
    // From 0, two switches give 1 and then 9; further ones stay at 9.
    int32_t option = 0;
    for (int32_t want : {1, 9, 9, 9}) {
        option = ShowSkinStep(false, option).option;
        EXPECT_EQ(option, want);
    }
}

}  // namespace
}  // namespace mainwnd
