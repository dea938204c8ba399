// Mobile messages from the web service's reply to type-47 records.
#include "main/core/mobile_messages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "model/history.h"
#include "util/text.h"

namespace mainwnd {
namespace {

// Reads up to the first zero byte, so it relies on the payload being zero-terminated.
std::string TextOf(const model::MessageRecord& r) {
    return util::Cp936ToString(reinterpret_cast<const char*>(r.m_abyPayload.data()));
}

TEST(MobileMessages, EachElementBecomesARecordInOrder) {
    // The second element sends its id as text and leaves out most fields, yet still makes a
    // record. Message ids go up by one in the order of the array.
    auto v = BuildMobileMessages(
        R"([{"sender_id":8888888,"nickname":"b","content":"你好","type":true,"ts_post":1,"send_type":"mob"},
            {"sender_id":"123456","content":""}])");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].m_byType, model::TYPE_MOBTEXT);
    EXPECT_EQ(v[0].m_n64SenderID, 8888888);
    EXPECT_EQ(TextOf(v[0]), "你好");
    EXPECT_EQ(v[1].m_n64SenderID, 123456);
    EXPECT_EQ(TextOf(v[1]), "") << "an empty content still arrives";
    EXPECT_EQ(v[1].m_nMsgID, v[0].m_nMsgID + 1);
}

TEST(MobileMessages, RepliesThatAreNoArrayOfMessagesGiveNone) {
    // The last reply is an array, but its entries are a number and a text; entries that are no
    // objects make no record.
    for (const char* reply : {"[]", "", "not json", "null", R"({"sender_id":1})", "[1, \"x\"]"})
        EXPECT_TRUE(BuildMobileMessages(reply).empty()) << reply;
    EXPECT_TRUE(BuildMobileMessages("[\"" + std::string(kMobReplyMax, 'a') + "\"]").empty());
}

TEST(MobileMessages, AContentTooLongIsCutWithoutSplittingACharacter) {
    // The text comes to 10,001 bytes. What is kept must be whole characters, 1 + 2n bytes, and
    // fill the payload up to its terminating zero.
    std::string content = "a";
    for (int i = 0; i < 5000; ++i) content += "字";  // two bytes each in code page 936
    auto v = BuildMobileMessages(R"([{"sender_id":1,"content":")" + content + R"("}])");
    ASSERT_EQ(v.size(), 1u);
    const std::string gbk = util::StringToCp936(TextOf(v[0]));
    EXPECT_EQ(gbk.size(), kMobTextMax - 1);
    EXPECT_EQ(v[0].m_abyPayload[kMobTextMax - 1], 0);
}

}  // namespace
}  // namespace mainwnd
