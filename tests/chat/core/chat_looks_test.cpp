#include "chat/core/chat_looks.h"

#include <gtest/gtest.h>

namespace chat {
namespace {

TEST(ChatLooks, SkinCycle) {
    // Four "切换皮肤" from skin 0: 1, 2, 3, then the custom skins.
    int skin = 0;
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(skin = NextChatSkin(skin));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 9, 9}));
    // Unlisted numbers (a wild option from the service) go to the custom skins.
    EXPECT_EQ(NextChatSkin(7), 9);
    EXPECT_EQ(NextChatSkin(-3), 9);
}

TEST(ChatLooks, LayeredAlphaAndWhatTheWindowShows) {
    const struct {
        int percent;
        int alpha;
    } alphas[] = {{98, 249}, {100, 255}, {150, 255}, {50, 127}, {0, 0}, {-4, 0}};
    for (const auto& c : alphas) EXPECT_EQ(ChatLayeredAlpha(c.percent), c.alpha) << c.percent;
    EXPECT_EQ(kMainLayeredAlpha, 229);

    const struct {
        bool layered;
        int alpha;
        bool compositing;
        double opacity;
    } shows[] = {
        {true, 249, true, 249 / 255.0}, {true, 229, true, 229 / 255.0}, {true, 0, true, 0.0},
        {true, 249, false, 1.0},        {true, 0, false, 1.0},          // no compositor: opaque
        {false, 249, true, 1.0},        {false, 249, false, 1.0},       // cleared: opaque
        {true, 400, true, 1.0},
    };
    for (const auto& c : shows)
        EXPECT_DOUBLE_EQ(LayeredOpacity(c.layered, c.alpha, c.compositing), c.opacity)
            << c.layered << " " << c.alpha << " " << c.compositing;
}

}  // namespace
}  // namespace chat
