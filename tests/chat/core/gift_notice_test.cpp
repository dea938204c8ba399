#include "chat/core/gift_notice.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/text.h"

namespace chat {
namespace {

const std::string kSentence = "件新礼物已放入\"礼物盒\"";

TEST(GiftNoticeTest, CountTextsFromPeers) {
    // The peer's text decides nothing it should not: a count that is no
    // number in range gives no gifts at all, never a wrapped or clamped one.
    struct Case {
        std::string text;
        int32_t count;
        std::string gifts;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"3#[1,2,3]", 3, "[1,2,3]", "3" + kSentence},
        {"12#[]", 12, "[]", "12" + kSentence},
        {"0#[5]", 0, "[5]", "0" + kSentence},
        {" 2#[4,4]", 2, "[4,4]", "2" + kSentence},
        {"2#[1]#x", 2, "[1]#x", "2" + kSentence},  // only the first "#" splits
        {"2147483647#[1]", 2147483647, "[1]", "2147483647" + kSentence},
        {"[1,2,3]", 0, "", ""},                    // no "#"
        {"#[1,2,3]", 0, "", ""},                   // "#" first
        {"", 0, "", ""},
        {"2147483648#[1]", 0, "", ""},             // one past the int range
        {"99999999999999999999999#[1]", 0, "", ""},
        {"-3#[1]", 0, "", ""},
        {"3x#[1]", 0, "", ""},
        {"<b>#[1]", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const GiftNotice n = ParseCountText(c.text);
        EXPECT_EQ(n.count, c.count);
        EXPECT_EQ(n.text, c.gifts);
        EXPECT_EQ(FormatGiftNotice(c.text), c.sentence);
    }
}

TEST(GiftNoticeTest, LongTextsAreCutAtACharacterBoundaryKeepingTheTerminator) {
    struct Case {
        std::string tail;   // after "5#"
        size_t cp936Bytes;  // of the parsed text
    };
    const std::vector<Case> cases = {
        {std::string(179, 'a'), 179},
        {std::string(180, 'a'), 179},
        {std::string(400, 'a'), 179},
        {[] { std::string s; for (int i = 0; i < 100; ++i) s += "礼"; return s; }(), 178},  // 2 bytes each
        {"a" + [] { std::string s; for (int i = 0; i < 100; ++i) s += "礼"; return s; }(), 179},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail.size());
        const GiftNotice n = ParseCountText("5#" + c.tail);
        EXPECT_EQ(n.count, 5);
        EXPECT_EQ(util::StringToCp936(n.text).size(), c.cp936Bytes);
        EXPECT_EQ(c.tail.compare(0, n.text.size(), n.text), 0);
        // The cut text still fits the record's field with its terminator.
        uint8_t out[GiftNotice::kSize];
        GiftNotice{n.text, n.count}.Write(out);
        EXPECT_EQ(out[GiftNotice::kTextSize - 1], 0);
        EXPECT_EQ(GiftNotice::Read(out).text, n.text);
    }
}

TEST(GiftNoticeTest, RecordLayout) {
    uint8_t out[GiftNotice::kSize];
    std::memset(out, 0xAA, sizeof out);
    GiftNotice{"[3,5]", 2}.Write(out);
    EXPECT_EQ(std::memcmp(out, "[3,5]", 5), 0);
    for (size_t i = 5; i < GiftNotice::kTextSize; ++i) ASSERT_EQ(out[i], 0) << i;
    const uint8_t count[4] = {2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out + 180, count, 4), 0);

    // A peer's record without a terminator is read up to its 180 bytes only.
    std::memset(out, 'x', GiftNotice::kTextSize);
    const uint8_t minus[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(out + 180, minus, 4);
    const GiftNotice n = GiftNotice::Read(out);
    EXPECT_EQ(n.text, std::string(180, 'x'));
    EXPECT_EQ(n.count, -1);
    EXPECT_EQ(FormatCountText(3, "[1,2,3]"), "3#[1,2,3]");
}

}  // namespace
}  // namespace chat
