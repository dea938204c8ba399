// Lenient readers of JSON members (jsoncpp, UTF-8 throughout).
//
// A member of an unexpected kind gives "", 0 or 0.0 instead of an error, and
// numbers may also arrive as strings. A missing member reads as null.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include <json/value.h>

namespace util {

// The text of a string value; "" for every other kind.
std::string JsonToString(const Json::Value& v);

// Integers as int32 (values outside the range clamp at its limits); strings
// read as a decimal number like strtol (leading blanks, a sign, digits up to
// the first other character; no number gives 0; clamped). null, reals,
// booleans, arrays and objects give 0.
int32_t JsonToInt(const Json::Value& v);

// As JsonToInt with 64 bits (an unsigned value above INT64_MAX clamps).
int64_t JsonToInt64(const Json::Value& v);

// A truth value: 1 for true, 0 for false; integers give their value (clamped
// to int32, so any non-zero stays non-zero); a string gives the low 32 bits of
// its 64-bit decimal reading; null, reals, arrays and objects give 0.
int32_t JsonToBool(const Json::Value& v);

// Numbers as float; strings read as a decimal floating-point number (C
// locale, whatever the program's locale); every other kind gives 0.
float JsonToFloat(const Json::Value& v);

// Reads a session-key text: a JSON array of exactly four elements, each read
// with JsonToInt. Returns false and leaves key untouched for anything else
// (parse failure, another kind, another count, a text of 256 or more code page
// 936 bytes).
bool ParseSessionKeyText(const std::string& text, int32_t (&key)[4]);

// Sets record.m_anSessionKey from a session-key text; leaves it unchanged
// when the text is not a key (see ParseSessionKeyText).
template <class Record>
void ParseJsonIntArray(Record& record, const std::string& text) {
    int32_t key[4];
    if (!ParseSessionKeyText(text, key))
        return;
    for (int i = 0; i < 4; ++i)
        record.m_anSessionKey[i] = static_cast<std::remove_cvref_t<decltype(record.m_anSessionKey[0])>>(key[i]);
}

// Parses one JSON document (text after it is ignored); false on error,
// out then holds null.
bool ParseJson(const std::string& text, Json::Value& out);

// The indented form that the pages receive, UTF-8 characters written as they
// are (not as \u escapes).
std::string JsonToStyledText(const Json::Value& v);

// One line, no indentation, UTF-8 as is.
std::string JsonToCompactText(const Json::Value& v);

}  // namespace util
