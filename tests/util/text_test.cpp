#include "util/text.h"

#include <cstring>
#include <gtest/gtest.h>

#include "test_support.h"

using namespace util;
using util_test::Hex;

TEST(Cp936, MatchesIndependentEncoderAndRoundTrips) {
    const Json::Value v = util_test::LoadVectors();
    for (const auto& c : v["cp936"]) {
        const std::string text = c["text"].asString();
        SCOPED_TRACE(text);
        const std::string gbk = StringToCp936(text);
        EXPECT_EQ(Hex(gbk), c["hex"].asString());
        EXPECT_EQ(Cp936ToString(gbk.c_str()), text);
    }
}

TEST(Cp936, UnmappableCharactersBecomeUnderscore) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"ก", "_"},                     // Thai letter
        {"aกb", "a_b"},
        {"中ก文", "\xd6\xd0_\xce\xc4"},  // the neighbours survive
        {"😀x", "_x"},                  // outside the BMP: one character, one "_"
        {"a\xff" "b", "a_b"},            // broken UTF-8
        {"\xe4\xb8", "__"},              // truncated at the end: each stray byte counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(StringToCp936(c.in), c.out);
    }
}

TEST(Cp936, LongTextIsNeverCut) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "聊a";
    const std::string gbk = StringToCp936(text);
    EXPECT_EQ(gbk.size(), 60000u);
    EXPECT_EQ(Cp936ToString(gbk.c_str()), text);
}

TEST(Cp936, ReadingStopsAtTerminatorOrFieldEnd) {
    const char field[4] = {'a', 'b', 'c', 'd'};  // no terminator
    EXPECT_EQ(Cp936ToString(field, sizeof field), "abcd");
    EXPECT_EQ(Cp936ToString("ab\0cd", 5), "ab");
    EXPECT_EQ(Cp936ToString(nullptr), "");
    EXPECT_EQ(Cp936ToString(""), "");
    // A lone lead byte is not code page 936; the result stays valid UTF-8.
    EXPECT_EQ(Cp936ToString("x\x81"), "x\xef\xbf\xbd");
}

TEST(WideToGbk, FitsOnlyWithItsTerminator) {
    const std::string fifteen = "192.168.100.200";  // 15 bytes
    char big[17];
    std::memset(big, 0x55, sizeof big);
    EXPECT_EQ(WideToGbk(fifteen, big, 16), 15);
    EXPECT_EQ(std::string(big), fifteen);
    EXPECT_EQ(big[16], 0x55) << "wrote beyond the field";

    char small[16];
    std::memset(small, 0x55, sizeof small);
    EXPECT_EQ(WideToGbk(fifteen, small, 15), -1);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(small[i], 0) << i;
    EXPECT_EQ(small[15], 0x55) << "wrote beyond the field";

    // Chinese characters count two bytes each.
    char f[5];
    EXPECT_EQ(WideToGbk("中文", f), 4);
    EXPECT_EQ(WideToGbk("中文a", f), -1);
}

TEST(WideToGbk, EmptyTextZeroesWholeField) {
    char f[8];
    std::memset(f, 'x', sizeof f);
    EXPECT_EQ(WideToGbk("", f), 0);
    for (char c : f)
        EXPECT_EQ(c, 0);
}

TEST(Int64ToString, Table) {
    struct Case { int64_t v; const char* text; };
    const Case cases[] = {
        {0, "0"}, {-42, "-42"}, {12345678901, "12345678901"}, {-1, "-1"},
        {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Int64ToString(c.v), c.text);
}

TEST(StringsDiffer, ExactComparison) {
    EXPECT_TRUE(StringsDiffer("Abc", "abc"));
    EXPECT_FALSE(StringsDiffer("", ""));
    EXPECT_FALSE(StringsDiffer("中文", "中文"));
    EXPECT_TRUE(StringsDiffer("a", "a "));
}

TEST(Utf16, LengthsAndBytes) {
    EXPECT_EQ(Hex(Utf8ToUtf16LE("ab")), "61006200");
    EXPECT_EQ(Hex(Utf8ToUtf16LE("中")), "2d4e");
    EXPECT_EQ(Hex(Utf8ToUtf16LE("😀")), "3dd800de");
    EXPECT_EQ(Utf16Length("a中😀"), 4u);
    EXPECT_EQ(Utf16LEToUtf8(Utf8ToUtf16LE("a中😀")), "a中😀");
    EXPECT_EQ(Utf16LEToUtf8(std::string("\x00\xd8", 2)), "\xef\xbf\xbd");  // lone surrogate
}

TEST(Utf16, PrefixNeverSplitsACharacter) {
    const struct {
        const char* text;
        size_t units;
        const char* head;
    } cases[] = {
        {"a中😀b", 0, ""},       {"a中😀b", 2, "a中"},    {"a中😀b", 3, "a中"},  // no half pair
        {"a中😀b", 4, "a中😀"},  {"a中😀b", 9, "a中😀b"}, {"", 5, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf16Prefix(c.text, c.units), c.head) << c.text << " " << c.units;
}
