/*
 * Checks the rules for window placement, start-up numbers, the login view, profiles, the hourly
 * report and the online status. The functions get screen sizes, ticks, times and typed text as
 * arguments, so the cases need no window and no running clock. Most tests put values on both sides
 * of a limit, which makes the rows the record of where each limit lies. No fixture is used, and
 * the tests do not depend on each other's order.
 */
#include "main/core/session_rules.h"

#include <gtest/gtest.h>

namespace mainwnd {
namespace {

// The window is 271 by 516. A negative left edge moves to 0, while a window past the right or
// bottom edge is pulled back to 50 pixels short of it: 1920 - 50 - 271 = 1599 and 1080 - 50 - 516
// = 514. An exact fit (1649 + 271 = 1920) stays put. The login window is centred across, 1649 / 2
// = 824, and sits 60 above the middle, 282 - 60 = 222.
TEST(Placement, KeptOnThePrimaryScreen) {
    EXPECT_EQ(PlaceMainWindow(-20, 100, 1920, 1080), (WindowRect{0, 100, 271, 616}));
    EXPECT_EQ(PlaceMainWindow(1800, 700, 1920, 1080), (WindowRect{1599, 514, 1870, 1030}));
    EXPECT_EQ(PlaceMainWindow(1649, 564, 1920, 1080), (WindowRect{1649, 564, 1920, 1080}));
    EXPECT_EQ(PlaceLoginWindow(1920, 1080), (WindowRect{824, 222, 1095, 738}));
}

// The base is tick times pid in 32 bits, halved once it reaches 0x3FFFFFFF; 0x3FFFFFFE is the
// largest value kept as it is. The tag is the pid's digits followed by the first argument's, so 12
// and 4321 give "432112".
TEST(StartUp, SequenceBaseAndInstanceTag) {
    const struct {
        uint32_t tick, pid, base;
    } cases[] = {{0x40000000, 1, 0x20000000}, {0x3FFFFFFE, 1, 0x3FFFFFFE}, {0x3FFFFFFF, 1, 0x1FFFFFFF},
                 {0, 1234, 0},                {0x10000, 0x10000, 0}};  // product wraps to 0
    for (const auto& c : cases) EXPECT_EQ(MakeSeqBase(c.tick, c.pid), c.base) << c.tick;
    EXPECT_EQ(MakeInstanceTag(0, 4321), "43210");
    EXPECT_EQ(MakeInstanceTag(12, 4321), "432112");
}

// Leading spaces and zeros are dropped before the length counts, so "000123456" passes as six
// digits. Six to eleven digits are accepted, and a sign makes the text no id.
TEST(LoginView, ClipboardUserIds) {
    const struct {
        const char* text;
        const char* id;
    } cases[] = {{"12345", ""},        {"123456", "123456"},      {"000123456", "123456"},
                 {"123456789012", ""}, {"12345678901", "12345678901"}, {"12ab", ""},
                 {"abc", ""},          {"  654321", "654321"},     {"-123456", ""},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(ClipboardUserId(c.text), c.id) << c.text;
}

TEST(LoginView, CurTimeDigits) {
    EXPECT_EQ(CurTimeJson(9, 5), R"({"hour_0":"0","hour_1":"9","minute_0":"0","minute_1":"5"})");
    EXPECT_EQ(CurTimeJson(23, 59), R"({"hour_0":"2","hour_1":"3","minute_0":"5","minute_1":"9"})");
    EXPECT_EQ(CurTimeJson(0, 0), R"({"hour_0":"0","hour_1":"0","minute_0":"0","minute_1":"0"})");
}

TEST(LoginView, ServerLists) {
    std::vector<model::ServerEntry> list{{"old", 1}};
    ParseServerList(R"([{"ip":"127.0.0.1","port":17001},{"ip":"127.0.0.2","port":"17002"}])", list);
    // Stops the test here on a short list, because list[1] below would read past its end.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].m_strIP, "127.0.0.2");
    EXPECT_EQ(list[1].m_nPort, 17002);
    for (const char* bad : {"", "{}", "[1", "\"x\""}) {
        // The same list is passed on, so the first bad text meets the two entries of the good
        // parse and must remove them, not keep them.
        ParseServerList(bad, list);
        EXPECT_TRUE(list.empty()) << bad;
    }
}

// The page is the count divided by 24, rounded down, except that 0 gives -1. The age is a plain
// difference of years from 15 to 80: 2024 - 2009 = 15 passes and 2024 - 2010 = 14 fails, whatever
// the month and day.
TEST(SessionStart, CommDataPageAndProfile) {
    EXPECT_EQ(CommDataFirstPage(23), 0);
    EXPECT_EQ(CommDataFirstPage(24), 1);
    EXPECT_EQ(CommDataFirstPage(48), 2);
    EXPECT_EQ(CommDataFirstPage(0), -1);
    EXPECT_TRUE(IsProfileComplete("n", 1, 2009, 1, 1, 1, 2024));
    EXPECT_TRUE(IsProfileComplete("n", 1, 1944, 12, 31, 1, 2024));
    EXPECT_FALSE(IsProfileComplete("n", 1, 2010, 1, 1, 1, 2024));
    EXPECT_FALSE(IsProfileComplete("n", 1, 1943, 1, 1, 1, 2024));
    EXPECT_FALSE(IsProfileComplete("n", 1, 2000, 1, 1, 0, 2024));
    EXPECT_FALSE(IsProfileComplete("", 1, 2000, 1, 1, 1, 2024));
    EXPECT_FALSE(IsProfileComplete("n", 0, 2000, 1, 1, 1, 2024));
    EXPECT_FALSE(IsProfileComplete("n", 1, 2000, 13, 1, 1, 2024));
    EXPECT_FALSE(IsProfileComplete("n", 1, 2000, 1, 32, 1, 2024));
}

// The report is due at the second of the hour that equals the second argument modulo 3600: 3600 *
// 5 gives 0, and 123456 * 3600 + 17 gives 17. At that second a third argument of 0 yields Arm
// instead of Send.
TEST(Timers, HourlyAddressReport) {
    const int64_t hour = 1700002800;  // a full hour: % 3600 == 0
    ASSERT_EQ(hour % 3600, 0);
    EXPECT_EQ(AddrReportAt(hour, 3600 * 5, 0, false), AddrReport::Arm);
    EXPECT_EQ(AddrReportAt(hour + 3600, 3600 * 5, hour, false), AddrReport::Send);
    EXPECT_EQ(AddrReportAt(hour + 1, 3600 * 5, hour, false), AddrReport::None);
    EXPECT_EQ(AddrReportAt(hour + 17, 123456 * 3600 + 17, hour, false), AddrReport::Send);
    EXPECT_EQ(AddrReportAt(hour, 0, hour - 3600, true), AddrReport::None);
}

TEST(OnlineStatus, LabelsAndTip) {
    EXPECT_STREQ(OnlineStatusLabel(0), "有空");
    EXPECT_STREQ(OnlineStatusLabel(1), "隐身");
    EXPECT_STREQ(OnlineStatusLabel(2), "忙碌");
    EXPECT_STREQ(OnlineStatusLabel(3), "离开");
    EXPECT_EQ(NormaliseStatus(7), 0);
    EXPECT_EQ(NormaliseStatus(-1), 0);
    EXPECT_EQ(NormaliseStatus(3), 3);
    EXPECT_EQ(TrayTip("小明"), "tarevo (小明)");
    // The full text would be 8 + 200 + 1 = 209 bytes. The cap of 127 counts bytes, of which a
    // Chinese character takes three in UTF-8.
    EXPECT_EQ(TrayTip(std::string(200, 'x')).size(), 127u);
}

// Text that is no account drops the whole parameter; it is neither trimmed nor escaped, so
// "12345&x=1 #" adds nothing to the address.
TEST(OnlineStatus, ForgetPasswordTakesOnlyAnAccountOfSixToElevenDigits) {
    const struct {
        const char* typed;
        const char* url;
    } cases[] = {
        {"123456", "http://h:1/fetch-password?fetchpwd_userid=123456"},
        {"12345678901", "http://h:1/fetch-password?fetchpwd_userid=12345678901"},
        {"12345", "http://h:1/fetch-password"},
        {"123456789012", "http://h:1/fetch-password"},
        {"12345&x=1 #", "http://h:1/fetch-password"},
        {"１２３４５６", "http://h:1/fetch-password"},  // full-width digits are no account
        {"", "http://h:1/fetch-password"},
    };
    for (const auto& c : cases) EXPECT_EQ(ForgetPasswordUrl("h:1", c.typed), c.url) << c.typed;
}

}  // namespace
}  // namespace mainwnd
