#include "chat/core/wait_bars.h"

#include <limits>

#include <gtest/gtest.h>

namespace chat {
namespace {

TEST(WaitBars, SecondsAreClampedToTheNinetySecondWait) {
    const struct {
        int in;
        int want;
        const char* text;
    } cases[] = {
        {120, 90, "90"}, {91, 90, "90"}, {90, 90, "90"}, {60, 60, "60"}, {1, 1, "1"},
        {0, 0, "0"},     {-5, 0, "0"},   {std::numeric_limits<int>::min(), 0, "0"},
        {std::numeric_limits<int>::max(), 90, "90"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClampWaitSeconds(c.in), c.want) << c.in;
        EXPECT_EQ(WaitBarSecondsText(c.in), c.text) << c.in;
    }
}

TEST(WaitBars, PendingRequestShowsTheSecondsLeftOfItsNinety) {
    const int64_t now = 1'700'000'000;
    const struct {
        uint8_t type;
        int64_t age;  // now - message time
        PendingKind kind;
        int seconds;
    } cases[] = {
        {35, 30, PendingKind::AudioCall, 60},  // opened 30 s after the request
        {12, 0, PendingKind::VideoCall, 90},
        {5, 89, PendingKind::FileOffer, 1},
        {5, 90, PendingKind::FileOffer, 0},    // shown, times out at once
        {35, 91, PendingKind::None, 0},        // the requester's bar is gone: dropped
        {12, -500, PendingKind::VideoCall, 90},  // a clock ahead counts as fresh
        {0x7E, 0, PendingKind::None, 0},       // emptied last message
        {1, 0, PendingKind::None, 0},          // a plain message
        {8, 0, PendingKind::None, 0},
    };
    for (const auto& c : cases) {
        const PendingRequest r = DecidePendingRequest(c.type, now - c.age, now);
        EXPECT_EQ(r.kind, c.kind) << int(c.type) << " " << c.age;
        EXPECT_EQ(r.seconds, c.seconds) << int(c.type) << " " << c.age;
    }
    // Times far off either way neither wrap nor show.
    EXPECT_EQ(DecidePendingRequest(35, std::numeric_limits<int64_t>::min() / 2, now).kind, PendingKind::None);
    EXPECT_EQ(DecidePendingRequest(35, std::numeric_limits<int64_t>::max() / 2, now).seconds, 90);
}

TEST(WaitBars, PeerCancelLineFollowsTheShownBar) {
    EXPECT_EQ(PeerCancelledLine(ShownWaitBar::FileRecv), "对方取消了文件发送请求");
    EXPECT_EQ(PeerCancelledLine(ShownWaitBar::AVRecv), "对方取消了通话请求");
    EXPECT_EQ(PeerCancelledLine(ShownWaitBar::Send), "对方现在不方便");
    EXPECT_EQ(PeerCancelledLine(ShownWaitBar::None), "");
}

}  // namespace
}  // namespace chat
