/*
 * Reads jsoncpp values leniently and converts between JSON text and value trees. ParseJson builds
 * the tree, and the JsonTo functions then branch on the kind of a value, falling back to a zero or
 * empty result. Integers pass through IntegerValue, numeric strings through ReadInt64 or
 * ReadDouble, and 32-bit results are mostly narrowed by Clamp32. ParseSessionKeyText combines both
 * halves.
 */
#include "util/json.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include "util/text.h"

namespace util {

namespace {

// strtoll already skips leading blanks, takes a sign, stops at the first
// non-digit, gives 0 without a number and clamps at the 64-bit limits.
int64_t ReadInt64(const std::string& s) {
    return std::strtoll(s.c_str(), nullptr, 10);
}

// Narrows by saturating, so 3000000000 becomes 2147483647 and does not wrap to a negative number.
int32_t Clamp32(int64_t v) {
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The program may run under a locale with a decimal comma; numbers in JSON
// strings always use a point.
locale_t CLocale() {
    // Created once on first use and kept for the life of the process. Under a decimal-comma locale
    // plain strtod would read "1.5" as 1.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

double ReadDouble(const std::string& s) {
    return strtod_l(s.c_str(), nullptr, CLocale());
}

int64_t IntegerValue(const Json::Value& v) {
    // asInt64 throws for an unsigned value that does not fit, so 9223372036854775808 is caught
    // first and gives 9223372036854775807.
    if (v.isUInt64() && !v.isInt64())
        return INT64_MAX;  // above the signed range
    return v.asInt64();
}

}  // namespace

std::string JsonToString(const Json::Value& v) {
    // The kind is tested first because asString would turn numbers into text and throw for arrays
    // and objects.
    return v.isString() ? v.asString() : std::string();
}

int32_t JsonToInt(const Json::Value& v) {
    switch (v.type()) {
    case Json::intValue:
    case Json::uintValue:
        return Clamp32(IntegerValue(v));
    case Json::stringValue:
        return Clamp32(ReadInt64(v.asString()));
    // Reals end up here, so the number 3.7 gives 0 while the string "3.7" gives 3.
    default:
        return 0;
    }
}

int64_t JsonToInt64(const Json::Value& v) {
    switch (v.type()) {
    case Json::intValue:
    case Json::uintValue:
        return IntegerValue(v);
    case Json::stringValue:
        return ReadInt64(v.asString());
    default:
        return 0;
    }
}

int32_t JsonToBool(const Json::Value& v) {
    switch (v.type()) {
    case Json::booleanValue:
        return v.asBool() ? 1 : 0;
    case Json::intValue:
    case Json::uintValue:
        return Clamp32(IntegerValue(v));
    case Json::stringValue:
        // Cuts to the low 32 bits where the integer case clamps: the string "4294967296" gives 0,
        // the number 4294967296 gives 2147483647.
        return static_cast<int32_t>(static_cast<uint32_t>(ReadInt64(v.asString())));
    default:
        return 0;
    }
}

float JsonToFloat(const Json::Value& v) {
    switch (v.type()) {
    case Json::intValue:
        return static_cast<float>(v.asInt64());
    // Kept apart from intValue so that values above INT64_MAX are converted at full size and not
    // clamped.
    case Json::uintValue:
        return static_cast<float>(v.asUInt64());
    case Json::realValue:
        return static_cast<float>(v.asDouble());
    case Json::stringValue:
        return static_cast<float>(ReadDouble(v.asString()));
    default:
        return 0.0f;
    }
}

bool ParseSessionKeyText(const std::string& text, int32_t (&key)[4]) {
    // The key text once went through a 256-byte code page 936 field.
    if (StringToCp936(text).size() >= 256)
        return false;
    Json::Value root;
    if (!ParseJson(text, root) || !root.isArray() || root.size() != 4)
        return false;
    // All checks are done before the first write, so key is replaced as a whole or left alone.
    // [1,"2",null,3000000000] gives 1, 2, 0 and 2147483647.
    for (Json::ArrayIndex i = 0; i < 4; ++i)
        key[i] = JsonToInt(root[i]);
    return true;
}

bool ParseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = false;  // text after the document is ignored, as before
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    out = Json::Value();
    if (!reader->parse(text.data(), text.data() + text.size(), &out, &errors)) {
        // A failed parse can leave a partly built tree in out, so it is reset to null again.
        out = Json::Value();
        return false;
    }
    return true;
}

// Members come out sorted by name, as Json::Value stores them, and not in the order they were
// parsed.
std::string JsonToStyledText(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, v);
}

std::string JsonToCompactText(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, v);
}

}  // namespace util
