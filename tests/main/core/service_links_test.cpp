// Home page addresses.
#include "main/core/service_links.h"

#include <gtest/gtest.h>

#include "util/md5.h"

namespace mainwnd {
namespace {

// The key is percent-encoded before it enters the query, so "a+b/=" becomes a%2Bb%2F%3D and its
// signs cannot be read as query syntax. t is 1 for a visited user who is neither a contact nor the
// user himself: the last row passes contact=false, but its visited id equals the own id 123456, so
// t stays 0.
TEST(HomepageUrl, CarriesTheEncodedKeyTheVisitedUserAndWhoItIs) {
    std::tm now{};
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December. The hashed text is
    // zero-padded and ends in a space, "2026/12/14 09:05:07 ", and a change to either alters m.
    now.tm_year = 2026 - 1900, now.tm_mon = 11, now.tm_mday = 14, now.tm_hour = 9, now.tm_min = 5, now.tm_sec = 7;
    struct Case {
        int64_t visited;
        int32_t selector;
        bool contact;
        std::string want;
    } cases[] = {
        {8888888, 0, true, "http://h:1/palvovisit?user_id=123456&key=a%2Bb%2F%3D&c=8888888&p=0&t=0"},
        {777, 0, false, "http://h:1/palvovisit?user_id=123456&key=a%2Bb%2F%3D&c=777&p=0&t=1"},
        {123456, 3, false,
         "http://h:1/palvovisit?user_id=123456&key=a%2Bb%2F%3D&c=123456&m=" +
             util::Md5Hex("2026/12/14 09:05:07 ") + "&p=3&t=0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HomepageUrl("h:1", "123456", "a+b/=", c.visited, c.selector, c.contact, now), c.want);
}

// The user id may come as a number or as a string of digits, and a missing status reads as empty.
TEST(FetchedProfileTest, OnlyAnObjectWithItsUserIsAProfile) {
    struct Case {
        const char* json;
        bool ok;
        int64_t id;
        const char* nick;
        const char* status;
    } cases[] = {
        {R"({"user_id":8888888,"reg_nickname":"小明","palvo_status_info":"忙"})", true, 8888888, "小明", "忙"},
        {R"({"user_id":"8888888","reg_nickname":"x"})", true, 8888888, "x", ""},
        {R"({"reg_nickname":"nobody"})", false, 0, "", ""},
        {R"([{"user_id":1}])", false, 0, "", ""},
        {"null", false, 0, "", ""},
        {"<html>502</html>", false, 0, "", ""},
        {"", false, 0, "", ""},
    };
    for (const Case& c : cases) {
        FetchedProfile p;
        EXPECT_EQ(ReadFetchedProfile(c.json, &p), c.ok) << c.json;
        // After a refused read the record is not compared, so the 0 and "" in those rows are only
        // fillers.
        if (!c.ok) continue;
        EXPECT_EQ(p.userId, c.id);
        EXPECT_EQ(p.nickname, c.nick);
        EXPECT_EQ(p.statusInfo, c.status);
    }
}

}  // namespace
}  // namespace mainwnd
