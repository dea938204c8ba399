/*
 * Converts a bridge value between its variant, plain C++ readings and JSON. The switches on type()
 * follow the index of the variant's alternative, so the std::get in each case matches what is
 * stored. FromJson builds a value from a page's reply, and ToReplyJson wraps one for the way back,
 * using AsText for flags and numbers.
 */
#include "ui/script_value.h"

#include <cmath>
#include <cstdio>
#include <json/json.h>

#include "platform/gtk/json_quote.h"
#include "util/json.h"

namespace ui {

int32_t ScriptValue::AsInt() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_v) ? 1 : 0;
    case Type::Int: return std::get<int32_t>(m_v);
    case Type::Double: {
        double d = std::get<double>(m_v);
        // NaN, infinities and values too large give 0, since casting them is undefined; others are
        // cut toward zero, so 2.9 gives 2.
        return std::isfinite(d) && std::fabs(d) < 2147483648.0 ? static_cast<int32_t>(d) : 0;
    }
    // Leading digits count: "12px" gives 12, "abc" gives 0.
    case Type::Text: return static_cast<int32_t>(std::strtol(std::get<std::string>(m_v).c_str(), nullptr, 10));
    default: return 0;
    }
}

std::string ScriptValue::AsText() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(m_v) ? "true" : "false";
    case Type::Int: return std::to_string(std::get<int32_t>(m_v));
    case Type::Double: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(m_v));
        return buf;
    }
    case Type::Text: return std::get<std::string>(m_v);
    default: return {};
    }
}

std::string ScriptValue::ToReplyJson() const {
    switch (type()) {
    case Type::Empty: return "{}";
    case Type::Text: return "{\"v\":" + platform::gtk::JsonQuote(std::get<std::string>(m_v)) + "}";
    case Type::Double:
        // JSON has no NaN or infinity.
        if (!std::isfinite(std::get<double>(m_v))) return "{\"v\":null}";
        [[fallthrough]];
    default: return "{\"v\":" + AsText() + "}";
    }
}

ScriptValue ScriptValue::FromJson(const Json::Value& v) {
    switch (v.type()) {
    case Json::booleanValue: return Bool(v.asBool());
    case Json::intValue:
    case Json::uintValue:
        // A whole number beyond 32 bits, such as 3000000000, becomes a Double.
        if (v.isInt()) return Int(v.asInt());
        return Double(v.asDouble());
    case Json::realValue: {
        double d = v.asDouble();
        // 5.0 becomes Int 5, 5.5 stays a Double.
        if (std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0) return Int(static_cast<int32_t>(d));
        return Double(d);
    }
    case Json::stringValue: return Text(v.asString());
    case Json::arrayValue:
    case Json::objectValue: return Text(util::JsonToCompactText(v));
    default: return ScriptValue();
    }
}

}  // namespace ui
