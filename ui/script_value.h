#pragma once
// The value that crosses the page bridge in either direction: what a page
// function returns to CallScriptFunction, and what an external method
// answers to the page (a VARIANT's worth: empty, flag, number or text).

#include <cstdint>
#include <string>
#include <variant>

namespace Json {
class Value;
}

namespace ui {

class ScriptValue {
public:
    enum class Type { Empty, Bool, Int, Double, Text };

    ScriptValue() = default;
    static ScriptValue Bool(bool b) { return ScriptValue(V(b)); }
    static ScriptValue Int(int32_t n) { return ScriptValue(V(n)); }
    static ScriptValue Double(double d) { return ScriptValue(V(d)); }
    static ScriptValue Text(std::string s) { return ScriptValue(V(std::move(s))); }

    Type type() const { return static_cast<Type>(m_v.index()); }
    bool IsEmpty() const { return type() == Type::Empty; }

    // Readings as callers take them: a flag or a small number as int, a text
    // as text (numbers in decimal, flags as "true"/"false", empty as "").
    int32_t AsInt() const;
    bool AsBool() const { return AsInt() != 0; }
    std::string AsText() const;

    // {"v":value}, or {} when empty: the bridge's reply form.
    std::string ToReplyJson() const;
    // The value of a page's reply: numbers that are whole 32-bit values
    // become Int, arrays and objects become their JSON text.
    static ScriptValue FromJson(const Json::Value& v);

    bool operator==(const ScriptValue&) const = default;

private:
    using V = std::variant<std::monostate, bool, int32_t, double, std::string>;
    explicit ScriptValue(V v) : m_v(std::move(v)) {}
    V m_v;
};

}  // namespace ui
