/*
 * Checks which requests to a stranger are turned into arguments for offline delivery, and how
 * those arguments are laid out. Request builds the input; the first test asks only whether a list
 * comes back, the second compares a whole list.
 */
#include "main/core/stranger_offline.h"

#include <gtest/gtest.h>

namespace mainwnd {
namespace {

// Only types 33 and 34 get a subject id, and only 34 a crowd name and portrait.
net::StrangerRequest Request(uint8_t type, const std::string& text, int64_t target = 8888888) {
    net::StrangerRequest r;
    r.type = type;
    r.targetId = target;
    r.subjectId = type == 33 || type == 34 ? 900002 : 0;
    r.crowdName = type == 34 ? "申请群" : "";
    r.crowdPortrait = type == 34 ? "4" : "";
    r.text = text;
    return r;
}

// Blank text matters for type 2 alone: types 14 and 34 are carried with none. A target of 0 stops
// even a type that is otherwise carried.
TEST(StrangerOfflineTest, TheRoadCarriesApplicationsNoticesAndRealTexts) {
    struct Case {
        const char* name;
        net::StrangerRequest req;
        bool carried;
    } cases[] = {
        {"crowd application", Request(33, "请让我加入"), true},
        {"crowd acceptance", Request(34, ""), true},
        {"contact application", Request(13, "hi"), true},
        {"contact added", Request(14, ""), true},
        {"gifts", Request(36, "2#x"), true},
        {"text", Request(2, " a\r\n"), true},
        {"blank text", Request(2, " \r\n \n"), false},
        {"empty text", Request(2, ""), false},
        {"file offer", Request(5, "x"), false},
        {"crowd notice", Request(16, "x"), false},
        {"nobody to keep it for", Request(33, "x", 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StrangerOfflineArgs(c.req).has_value(), c.carried);
    }
}

TEST(StrangerOfflineTest, ArgumentsInThePageOrder) {
    const auto args = StrangerOfflineArgs(Request(34, ""));
    ASSERT_TRUE(args);
    // The type travels as decimal text, and an empty text still takes the sixth place, so the
    // positions stay fixed.
    EXPECT_EQ(*args, (std::vector<std::string>{"8888888", "900002", "申请群", "4", "34", ""}));
}

}  // namespace
}  // namespace mainwnd
