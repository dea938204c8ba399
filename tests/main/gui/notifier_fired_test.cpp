// What a clicked new-message notifier opens, and the countdown of requests.
#include <gtest/gtest.h>

#include "main/notifier_fired.h"
#include "model/globals.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "platform/wm_messages.h"
#include "ui/external_object.h"

namespace mainwnd {
namespace {

// Checks which view a clicked notifier opens and how the page's notifier calls are answered.
// FiredTarget, CalcMsgNotifierLeftSeconds and NotifierRefusalPayload are called directly as plain
// functions. The two page calls go through an external object by name with JSON arguments, after
// RegisterNotifierMethods. A refusal is posted to the window in g_hMainWnd, so that test puts its
// own window there, runs the queue and then reads what arrived.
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
    // A request lasts 90 seconds from its start: 30 have passed, so 90 - 30 = 60.
    EXPECT_EQ(CalcMsgNotifierLeftSeconds(now - 30, now), 60);
    EXPECT_EQ(CalcMsgNotifierLeftSeconds(now - 90, now), 0);
    // Ten seconds past the end gives 0, not -10.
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
    // The clock may tick between taking start and the call: 30 seconds elapsed give 60, 31 give
    // 59.
    EXPECT_TRUE(reply == "{\"v\":60}" || reply == "{\"v\":59}") << reply;
    EXPECT_EQ(ext.InvokeJson("fnCalcMsgNotifierLeftSeconds", "[\"\"]"), "{\"v\":0}");
}

TEST(NotifierFired, PageRefusalPostsItsFieldsToTheMainWindow) {
    RegisterNotifierMethods();
    std::vector<ui::NotifierDenyParams> got;
    const platform::HWND main = platform::RegisterWindow([&](platform::Message& m) {
        if (m.msg != platform::WM_MSGNOTIFIERDENYREQ) return;
        if (auto p = m.Take<ui::NotifierDenyParams>()) got.push_back(*p);
    });
    // The refusal is addressed through this global handle, so it must be set before the page
    // calls.
    platform::Windows().g_hMainWnd = main;
    ui::CImpIDispatch ext;
    // Type and value may come as JSON numbers or as text, and this ID does not fit in 32 bits.
    ext.InvokeJson("fnMsgNotifierDenyReq", R"(["12345678901", 37, "77"])");
    ext.InvokeJson("fnMsgNotifierDenyReq", R"(["8888888", "5", "0"])");
    // Posted messages wait in the queue; they must run while the window is still registered, or
    // got stays empty.
    platform::RunPendingForTests();
    platform::Windows().g_hMainWnd = platform::kNoWindow;
    platform::UnregisterWindow(main);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].m_n64ContactID, 12345678901);
    EXPECT_EQ(got[0].m_nMsgType, 37);
    EXPECT_EQ(got[0].m_nValue, 77);
    EXPECT_EQ(got[1].m_n64ContactID, 8888888);
    EXPECT_EQ(got[1].m_nMsgType, 5);
    EXPECT_EQ(got[1].m_nValue, 0);
}

TEST(NotifierFired, RefusalPayloadCarriesTheKindAndOnlyAConferenceItsId) {
    const struct {
        int kind;
        int32_t value;
        uint64_t idBytes;  // bytes 8-15, little-endian
    } cases[] = {
        {5, 0, 0},    {12, 0, 0},   {35, 0, 0},
        {5, 77, 0},   // a file offer's refusal ignores a stray value
        {37, 77, 77}, {38, 123456, 123456},
        {38, -2, 0xFFFFFFFFFFFFFFFEull},  // widened with its sign
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> p = NotifierRefusalPayload(static_cast<uint8_t>(c.kind), c.value);
        // Stops here on a wrong size, because the checks below index up to byte 63.
        ASSERT_EQ(p.size(), 64u) << c.kind;
        EXPECT_EQ(p[0], c.kind);
        uint64_t id = 0;
        for (int i = 0; i < 8; ++i) id |= uint64_t{p[8 + i]} << (8 * i);
        EXPECT_EQ(id, c.idBytes) << c.kind << " " << c.value;
        // Outside the kind in byte 0 and the ID in bytes 8-15, the payload must be zero.
        for (size_t i = 1; i < 64; ++i)
            if (i < 8 || i >= 16) { EXPECT_EQ(p[i], 0) << c.kind << " byte " << i; }
    }
}

}  // namespace
}  // namespace mainwnd
