/*
 * Pins the numeric message ids and checks that the listed ids have distinct names with the WM_
 * prefix.
 */
#include "platform/wm_messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform {
namespace {

TEST(WmMessagesTest, IdsKeepTheirHistoricValues) {
    // Literal values, so renumbering a constant fails here; WM_HOSTCLOSE, for one, is 0x0400 + 27
    // = 0x041b.
    struct {
        uint32_t id;
        uint32_t value;
    } cases[] = {
        {WM_TIMER, 0x0113},
        {WM_TRAYNOTIFY, 0x0400},
        {WM_LOGINSUCCESS, 0x0402},
        {WM_HOSTCLOSE, 0x0400 + 27},
        {WM_CLOSEHTML, 0x042c},
        {WM_READYFORLOGIN, 0x0425},
        {WM_PEERMESSAGE, 0x0426},
        {WM_GETSESSIONKEY, 0x0444},
        {WM_ALBUMUPLOADFAILED, 0x046f},
        {WM_NEWGIFTSNOTICE, 0x0489},
    };
    for (auto& c : cases) EXPECT_EQ(c.id, c.value) << WindowMessageName(c.id);
}

TEST(WmMessagesTest, EveryIdHasItsOwnName) {
    std::set<std::string> names;
    for (uint32_t id : kAllWindowMessages) {
        std::string name = WindowMessageName(id);
        // Searching back from position 0 can match only at the start, which makes this a prefix
        // test.
        EXPECT_EQ(name.rfind("WM_", 0), 0u) << std::hex << id;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(std::string(WindowMessageName(WM_PEERMESSAGE)), "WM_PEERMESSAGE");
    EXPECT_EQ(std::string(WindowMessageName(WM_USER + 0x67)), "");
}

}  // namespace
}  // namespace platform
