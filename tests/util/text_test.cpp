#include "util/text.h"

#include <cstring>
#include <iconv.h>
#include <gtest/gtest.h>

#include "test_support.h"
#include "util/gbk_cut.h"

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
        {"a\xee\x9e\x8d" "b", "a_b"},  // U+E78D: a private-use code GB18030 leaves out
        {"a\xff" "b", "a_b"},            // broken UTF-8
        {"\xe4\xb8", "__"},              // truncated at the end: each stray byte counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(StringToCp936(c.in), c.out);
    }
}

// What a reader that knows only code page 936 makes of the bytes.
std::string Read936Only(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP936");
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* o = out.data();
    size_t outLeft = out.size();
    const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "<not 936>";
    out.resize(out.size() - outLeft);
    return out;
}

// Texts 936 holds keep their bytes on the wire and on disk; the ones beyond it
// (emoji, rarer ideographs, other scripts) travel as GB18030 four-byte forms.
TEST(Gb18030, TextsKeepTheir936BytesAndCarryTheRest) {
    struct Case { const char* text; const char* hex; bool in936; };
    const Case cases[] = {
        {"ok", "6f6b", true},
        {"表情测试", "b1edc7e9b2e2cad4", true},
        {"价格 5€", "bcdbb8f12035" "80", true},  // the euro keeps 936's single byte
        {"·—…", "a1a4a1aaa1ad", true},
        {"表情测试 😀👍🎉 ok", "b1edc7e9b2e2cad420" "9439fc36" "9439d131" "9439bd35" "206f6b", false},
        {"ก", "8132ce39", false},                // Thai
        {"𠀀", "95328236", false},               // CJK extension B
        {"é", "a8a6", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string bytes = StringToCp936(c.text);
        EXPECT_EQ(Hex(bytes), c.hex);
        EXPECT_EQ(Cp936ToString(bytes.c_str()), c.text);
        EXPECT_EQ(Cp936ToString(bytes.data(), bytes.size()), c.text);
        if (c.in936) { EXPECT_EQ(Read936Only(bytes), c.text); }
    }
    // GB18030's own two-byte euro, as a newer writer might send it, reads too.
    EXPECT_EQ(Cp936ToString("\xa2\xe3"), "€");
}

TEST(Gb18030, CutsNeverSplitACharacter) {
    const std::string bytes = StringToCp936("a表😀b");  // 1 + 2 + 4 + 1 bytes
    struct Case { size_t max, cut; };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {6, 3}, {7, 7}, {8, 8}, {100, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        EXPECT_EQ(GbkCutLength(bytes, c.max), c.cut);
    }
    char field[7];
    EXPECT_EQ(WideToGbk("a表😀", field), -1);  // 7 bytes need 8 with the terminator
    char wide[8];
    EXPECT_EQ(WideToGbk("a表😀", wide), 7);
    EXPECT_EQ(Cp936ToString(wide, sizeof wide), "a表😀");
    // A four-byte form cut short by the field's end reads as replacement, not as other characters.
    EXPECT_EQ(Cp936ToString("a\x94\x39", 3), "a\xef\xbf\xbd" "9");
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
