// The exit data the page sends the web service.
#include <gtest/gtest.h>

#include "main/core/exit_data.h"

namespace mainwnd {
namespace {

// Apart from the last two entries the list runs in pairs, a value and then its changed flag.
// Unchanged values are still sent, such as group 3 with "0", but an unchanged desktop view is sent
// empty.
TEST(ExitData, NothingChanged) {
    ExitInputs in;
    in.defaultGroupId = in.defaultGroupIdAtLogin = 3;
    in.recentContacts = in.recentContactsAtLogin = "[1]";
    in.crowdNoticesRead = in.crowdNoticesReadAtLogin = "";
    in.statusInfo = in.statusInfoAtLogin = "在";
    in.pendingMessages = "";
    in.hasPublicAddress = 1;
    EXPECT_EQ(BuildExitArgs(in),
              (std::vector<std::string>{"", "0", "3", "0", "[1]", "0", "", "0", "在", "0", "", "0", "", "1"}));
}

TEST(ExitData, ChangesAreFlagged) {
    ExitInputs in;
    in.desktopView = 2;
    in.defaultGroupId = 4;
    in.recentContacts = "[9]";
    in.crowdNoticesRead = "{\"5\":7}";
    in.statusInfo = "忙";
    in.options.palvo_opt_quickreplymsg = "稍等";
    const auto a = BuildExitArgs(in);
    ASSERT_EQ(a.size(), 14u);
    EXPECT_EQ(a[0], "2");
    // The flags sit at the odd places 1 to 11; entry 13 is the public address mark and not a flag,
    // so it is left out.
    for (size_t i : {1, 3, 5, 7, 9, 11}) EXPECT_EQ(a[i], "1") << i;
    EXPECT_EQ(a[10], "[\n   {\n      \"field\" : \"palvo_opt_quickreplymsg\",\n      \"value\" : \"稍等\"\n   }\n]");
}

TEST(ExitData, DesktopViewReported) {
    const struct {
        int32_t view, beforeNav, atLogin;
        const char* reported;
    } cases[] = {
        {1, 1, 1, ""},   // unchanged
        {2, 1, 1, "2"},
        {5, 3, 1, "3"},  // the navigation view reports the view before it
        {5, 1, 1, ""},   // ... which counts only when it changed
        {0, 1, 1, ""},   // the blacklist view is never reported
        {6, 1, 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReportedDesktopView(c.view, c.beforeNav, c.atLogin), c.reported) << c.view << " " << c.beforeNav;
}

// The last option in the output is set first here, so the order cannot come from the order of
// assignment.
TEST(ExitData, OptionsInTheirFixedOrder) {
    model::UserOptions atLogin, now;
    EXPECT_EQ(ChangedOptionsJson(now, atLogin), "");
    now.palvo_opt_classic_chat_time = 1;
    now.palvo_opt_idleminutes = 4;
    now.palvo_opt_autoreplycustmsg = "开会";
    const std::string j = ChangedOptionsJson(now, atLogin);
    const size_t idle = j.find("palvo_opt_idleminutes"), reply = j.find("palvo_opt_autoreplycustmsg"),
                 classic = j.find("palvo_opt_classic_chat_time");
    // npos is the largest size_t, so a missing idle or reply entry already fails the comparisons
    // below. A missing classic entry would pass them, so it is checked by itself.
    ASSERT_NE(classic, std::string::npos);
    EXPECT_LT(idle, reply);
    EXPECT_LT(reply, classic);
    EXPECT_EQ(j.find("palvo_opt_font_size"), std::string::npos);
}

}  // namespace
}  // namespace mainwnd
