/*
 * Pins down how JSON values turn into C++ numbers, texts and session keys, and how values are
 * written back as text. Most tests build a document with Parse and hand its members to the JsonTo
 * readers, which answer a value of the wrong kind with 0 or an empty text. Session keys take
 * another path: ParseJsonIntArray gets the raw text and fills a record only if the whole text
 * qualifies. The last test sends a value through both writers and the parser again.
 */
#include "util/json.h"

#include <clocale>
#include <gtest/gtest.h>

using namespace util;

namespace {

// Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. After a
// parse failure the test is marked failed but goes on with v.
Json::Value Parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(ParseJson(text, v)) << text;
    return v;
}

}  // namespace

// One row per member kind: what each reader gives.
TEST(JsonReaders, KindTable) {
    // Two results are easy to get wrong. JsonToBool keeps the number, so 42 gives 42 and not 1. A
    // real gives 0 to the integer readers even when it is whole, as 3.0 does, while the text "1.5"
    // gives 1 because its leading digits are read.
    struct Row {
        const char* json;  // the value of member "v"
        int32_t asInt;
        int64_t asInt64;
        int32_t asBool;
        float asFloat;
        const char* asString;
    };
    const Row rows[] = {
        {"null", 0, 0, 0, 0.0f, ""},
        {"42", 42, 42, 42, 42.0f, ""},
        {"2", 2, 2, 2, 2.0f, ""},
        {"-7", -7, -7, -7, -7.0f, ""},
        {"3.0", 0, 0, 0, 3.0f, ""},
        {"1.0", 0, 0, 0, 1.0f, ""},
        {"true", 0, 0, 1, 0.0f, ""},
        {"false", 0, 0, 0, 0.0f, ""},
        {"\"42\"", 42, 42, 42, 42.0f, "42"},
        {"\"12abc\"", 12, 12, 12, 12.0f, "12abc"},
        {"\"abc\"", 0, 0, 0, 0.0f, "abc"},
        {"\"  -5x\"", -5, -5, -5, -5.0f, "  -5x"},
        {"\"1\"", 1, 1, 1, 1.0f, "1"},
        {"\"0\"", 0, 0, 0, 0.0f, "0"},
        {"\"1.5\"", 1, 1, 1, 1.5f, "1.5"},
        {"\"\"", 0, 0, 0, 0.0f, ""},
        {"[1,2]", 0, 0, 0, 0.0f, ""},
        {"{\"a\":1}", 0, 0, 0, 0.0f, ""},
        {"\"中文\"", 0, 0, 0, 0.0f, "中文"},
        {"\"\\u4e2d\\u6587\"", 0, 0, 0, 0.0f, "中文"},  // escapes decode to the same UTF-8
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.json);
        const Json::Value root = Parse(std::string("{\"v\":") + r.json + "}");
        const Json::Value& v = root["v"];
        EXPECT_EQ(JsonToInt(v), r.asInt);
        EXPECT_EQ(JsonToInt64(v), r.asInt64);
        EXPECT_EQ(JsonToBool(v), r.asBool);
        EXPECT_FLOAT_EQ(JsonToFloat(v), r.asFloat);
        EXPECT_EQ(JsonToString(v), r.asString);
    }
}

TEST(JsonReaders, MissingKeyReadsAsNothing) {
    // The root is const, so looking up a missing key yields a null value and does not insert a
    // member.
    const Json::Value root = Parse("{\"a\":1}");
    EXPECT_EQ(JsonToInt(root["missing"]), 0);
    EXPECT_EQ(JsonToInt64(root["missing"]), 0);
    EXPECT_EQ(JsonToBool(root["missing"]), 0);
    EXPECT_EQ(JsonToString(root["missing"]), "");
    EXPECT_EQ(JsonToFloat(root["missing"]), 0.0f);
}

TEST(JsonReaders, LargeValuesAndIds) {
    const Json::Value root = Parse(
        "{\"id\":12345678901,\"ids\":\"12345678901\",\"big\":99999999999999999999999,"
        "\"u\":18446744073709551615,\"neg\":-3000000000,\"s\":\"-99999999999999999999\","
        "\"b\":\"4294967297\"}");
    EXPECT_EQ(JsonToInt64(root["id"]), 12345678901);
    EXPECT_EQ(JsonToInt64(root["ids"]), 12345678901);
    // Beyond 32 bits the int readers clamp instead of throwing or wrapping.
    EXPECT_EQ(JsonToInt(root["id"]), INT32_MAX);
    EXPECT_EQ(JsonToInt(root["ids"]), INT32_MAX);
    EXPECT_EQ(JsonToInt(root["neg"]), INT32_MIN);
    EXPECT_NE(JsonToBool(root["id"]), 0);
    // 18446744073709551615 is 2^64 - 1, above the signed range, so it clamps to the maximum and
    // does not wrap to -1.
    EXPECT_EQ(JsonToInt64(root["u"]), INT64_MAX);
    EXPECT_EQ(JsonToInt64(root["s"]), INT64_MIN);
    // 4294967297 is 2^32 + 1, which leaves 1.
    EXPECT_EQ(JsonToBool(root["b"]), 1);  // low 32 bits of the 64-bit reading
    // A number too large for any integer is a real: 0 for the int readers.
    EXPECT_EQ(JsonToInt64(root["big"]), 0);
}

TEST(JsonReaders, FloatIgnoresProgramLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the text behind the returned
    // pointer.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no de_DE locale here";
    // German uses a comma as the decimal sign, so a locale-dependent parser would stop at the dot
    // and give 1.
    EXPECT_FLOAT_EQ(JsonToFloat(Parse("\"1.5\"")), 1.5f);
    // The locale belongs to the whole process and would otherwise leak into later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(SessionKeyText, OnlyExactlyFourElements) {
    // The nines tell an untouched record from a written one. A refused text must leave all old
    // elements in place, not a partly filled key.
    struct Rec { int32_t m_anSessionKey[4] = {9, 9, 9, 9}; };
    struct Case { const char* text; bool set; int32_t k0; };
    const Case cases[] = {
        {"[1,2,3,4]", true, 1},
        {"[\"7\",2,3,4]", true, 7},
        {"[-1, 2147483647, 3, 4]", true, -1},
        {"[1,2,3]", false, 9},
        {"[1,2,3,4,5]", false, 9},
        {"{}", false, 9},
        {"", false, 9},
        {"[1,2,", false, 9},
        {"not json", false, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Rec r;
        ParseJsonIntArray(r, c.text);
        EXPECT_EQ(r.m_anSessionKey[0], c.k0);
        if (c.set)
            EXPECT_EQ(r.m_anSessionKey[3], 4);
        else
            EXPECT_EQ(r.m_anSessionKey[3], 9);
    }
    // A key text too long for its 256-byte field is not a key.
    Rec r;
    // 9 characters plus 300 blanks is still valid JSON with four elements, so only its length can
    // rule it out.
    ParseJsonIntArray(r, "[1,2,3,4]" + std::string(300, ' '));
    EXPECT_EQ(r.m_anSessionKey[0], 9);
}

TEST(JsonText, StyledKeepsUtf8AndParsesBack) {
    Json::Value v;
    v["m_strNickname"] = "聊天 \"q\"";
    v["n"] = 5;
    const std::string styled = JsonToStyledText(v);
    EXPECT_NE(styled.find("聊天"), std::string::npos) << styled;
    EXPECT_NE(styled.find('\n'), std::string::npos);
    const std::string compact = JsonToCompactText(v);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    Json::Value back;
    ASSERT_TRUE(ParseJson(styled, back));
    EXPECT_EQ(back, v);
    ASSERT_TRUE(ParseJson(compact, back));
    EXPECT_EQ(back, v);
}
