// What a clicked new-message notifier opens, and the countdown of requests.
#include <gtest/gtest.h>

#include "main/notifier_fired.h"
#include "model/globals.h"
#include "ui/external_object.h"

namespace mainwnd {
namespace {

TEST(NotifierFired, TargetByMessageType) {
    const struct {
        int type;
        NotifierTarget target;
    } cases[] = {
        {2, NotifierTarget::ContactChat},   {47, NotifierTarget::ContactChat}, {255, NotifierTarget::ContactChat},
        {14, NotifierTarget::ContactChat},  {5, NotifierTarget::ContactChat},  {12, NotifierTarget::ContactChat},
        {35, NotifierTarget::ContactChat},  {34, NotifierTarget::CrowdChat},   {36, NotifierTarget::GiftsBox},
        {37, NotifierTarget::Conference},   {38, NotifierTarget::Conference},  {13, NotifierTarget::None},
        {33, NotifierTarget::None},         {15, NotifierTarget::None},        {0, NotifierTarget::None},
    };
    for (const auto& c : cases) EXPECT_EQ(FiredTarget(static_cast<uint8_t>(c.type)), c.target) << c.type;
}

TEST(NotifierFired, LeftSecondsOfRequests) {
    const int64_t now = 1715767200;
    EXPECT_EQ(CalcMsgNotifierLeftSeconds(now - 30, now), 60);
    EXPECT_EQ(CalcMsgNotifierLeftSeconds(now - 90, now), 0);
    EXPECT_EQ(CalcMsgNotifierLeftSeconds(now - 100, now), 0);
    EXPECT_EQ(CalcMsgNotifierLeftSeconds(now, now), 90);
    // Only the low 32 bits of both times count.
    EXPECT_EQ(CalcMsgNotifierLeftSeconds((int64_t{1} << 32) + now - 30, now), 60);
    // A start text the page garbled reads as 0: long expired.
    EXPECT_EQ(CalcMsgNotifierLeftSeconds(0, now), 0);
}

TEST(NotifierFired, PageAsksForTheSecondsLeftWithItsStartText) {
    RegisterNotifierMethods();
    ui::CImpIDispatch ext;
    const int64_t start = model::Now() - 30;
    const std::string reply = ext.InvokeJson("fnCalcMsgNotifierLeftSeconds", "[\"" + std::to_string(start) + "\"]");
    EXPECT_TRUE(reply == "{\"v\":60}" || reply == "{\"v\":59}") << reply;
    EXPECT_EQ(ext.InvokeJson("fnCalcMsgNotifierLeftSeconds", "[\"\"]"), "{\"v\":0}");
}

}  // namespace
}  // namespace mainwnd
