/*
 * Takes a page's call by method name, finds the C++ handler for it and returns the answer as reply
 * text. InvokeJson looks up the method's row and unpacks the JSON arguments; Invoke then picks a
 * handler, this object's own before the shared one, and gives it the arguments as ExternalArgs,
 * which converts each value when it is read. Shared handlers sit in one process-wide map keyed by
 * dispatch id. That map has no lock, so registration and Invoke both assert the UI thread.
 */
#include "ui/external_object.h"

#include "ui/base_html.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <json/json.h>
#include <unordered_map>

#include "util/json.h"
#include "util/log.h"
#include "platform/message_queue.h"

namespace ui {

namespace {

// Built on first use, because kOwnHandlers below already registers into it during static
// initialisation.
std::map<int32_t, ExternalHandler>& SharedHandlers() {
    static std::map<int32_t, ExternalHandler> h;
    return h;
}

ScriptErrorSink& ErrorSink() {
    static ScriptErrorSink s;
    return s;
}

// The keys are views into the method table, not copies. If two rows had the same name, emplace
// would keep the first.
const std::unordered_map<std::string_view, const ExternalMethod*>& ByName() {
    static const auto m = [] {
        std::unordered_map<std::string_view, const ExternalMethod*> r;
        for (const auto& e : kExternalMethods) r.emplace(e.name, &e);
        return r;
    }();
    return m;
}

// Indexed by id minus 1000, so 1135 sits in slot 135. Ids without a row, such as 1004, stay null
// from the r{} initialiser. The index is not checked, so a new row needs an id within the slots,
// and kExternalDispidSlots must grow with the highest one.
const std::array<const ExternalMethod*, kExternalDispidSlots>& ById() {
    static const auto t = [] {
        std::array<const ExternalMethod*, kExternalDispidSlots> r{};
        for (const auto& e : kExternalMethods) r[e.dispid - METHOD_DISPID_BASE] = &e;
        return r;
    }();
    return t;
}

// Valid JSON that is not an array, such as an object, also clears ok.
Json::Value ParseArgs(std::string_view text, bool* ok) {
    Json::Value v;
    *ok = util::ParseJson(std::string(text), v) && v.isArray();
    return v;
}

// Methods of this layer itself; the other families register theirs.
const bool kOwnHandlers = [] {
    RegisterExternalHandler("fnLogJSErr", [](const ExternalArgs& a) {
        // The page passes the message first and the location second.
        if (ErrorSink()) ErrorSink()(a.Text(2), a.Text(1));
        return ScriptValue();
    });
    // A page's trace goes to the trace sink (written only by a trace build).
    RegisterExternalHandler("fnDebugLog", [](const ExternalArgs& a) {
        util::WriteLog("page: " + a.Text(1));
        return ScriptValue();
    });
    return true;
}();

}  // namespace

int64_t ParseIdText(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool neg = false;
    // Takes one sign at most: in "--5" the second minus is no digit, so the result is 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    uint64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        uint64_t next = v * 10 + static_cast<uint64_t>(s[i] - '0');
        if (next < v) break;  // overflow: keep what we had
        v = next;
    }
    // Negating while still unsigned keeps the lowest int64 well defined: "-9223372036854775808"
    // gathers 2^63, and 0 - 2^63 wraps to the same bits, which read as that number.
    return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

ExternalArgs::ExternalArgs(std::vector<Json::Value> values, std::string_view kinds)
    : m_values(std::move(values)), m_kinds(kinds) {}
ExternalArgs::~ExternalArgs() = default;
ExternalArgs::ExternalArgs(ExternalArgs&&) noexcept = default;

// Null for a position that was not passed. Zero needs its own test because k - 1 would wrap round.
const Json::Value* ExternalArgs::At(size_t k) const {
    if (k == 0 || k > m_values.size()) return nullptr;
    return &m_values[k - 1];
}

// Null, arrays and objects give an empty text, just like a missing position.
std::string ExternalArgs::Text(size_t k) const {
    const Json::Value* v = At(k);
    if (!v) return {};
    switch (v->type()) {
    case Json::stringValue: return v->asString();
    case Json::intValue: return std::to_string(v->asInt64());
    case Json::uintValue: return std::to_string(v->asUInt64());
    case Json::realValue: {
        double d = v->asDouble();
        // A whole value prints without a fraction, so 3.0 becomes "3". The limit stays below 2^53,
        // up to which a double holds every integer exactly.
        if (std::trunc(d) == d && std::fabs(d) < 9e15) return std::to_string(static_cast<int64_t>(d));
        // The shortest form that reads back as the same number, as a page shows it.
        char buf[40];
        // 0.1 already reads back at 15 digits, while 0.30000000000000004 needs 17. Seventeen
        // digits are enough for any finite double, so the last pass leaves a correct text.
        for (int prec = 15; prec <= 17; ++prec) {
            std::snprintf(buf, sizeof buf, "%.*g", prec, d);
            if (std::strtod(buf, nullptr) == d) break;
        }
        return buf;
    }
    case Json::booleanValue: return v->asBool() ? "true" : "false";
    default: return {};
    }
}

int32_t ExternalArgs::Number(size_t k) const {
    const Json::Value* v = At(k);
    if (!v) return 0;
    switch (v->type()) {
    case Json::intValue:
    case Json::uintValue: return static_cast<int32_t>(v->asInt64());
    case Json::realValue: {
        double d = v->asDouble();
        if (!std::isfinite(d)) return 0;
        // The remainder by 2^32 comes first because casting a double too big for int64 is
        // undefined. The low 32 bits survive: 4294967301.0 gives 5, and -1.5 gives -1.
        return static_cast<int32_t>(static_cast<int64_t>(std::fmod(std::trunc(d), 4294967296.0)));
    }
    case Json::booleanValue: return v->asBool() ? 1 : 0;
    // A text follows the id rule and then keeps its low 32 bits, so "12px" reads as 12.
    case Json::stringValue: return static_cast<int32_t>(ParseIdText(v->asString()));
    default: return 0;
    }
}

// Goes through Number, so -1 gives 1 and 0.5 is cut to 0. A boolean true gives 1, but the text
// "true" has no digits and gives 0.
int32_t ExternalArgs::Flag(size_t k) const { return Number(k) != 0 ? 1 : 0; }

int64_t ExternalArgs::Id(size_t k) const {
    const Json::Value* v = At(k);
    if (!v) return 0;
    switch (v->type()) {
    case Json::stringValue: return ParseIdText(v->asString());
    case Json::intValue:
    case Json::uintValue: return v->asInt64();
    case Json::realValue: {
        double d = v->asDouble();
        // The limit lies just under 2^63 (about 9.22e18), beyond which the cast would be
        // undefined; such values read as 0.
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : 0;
    }
    case Json::booleanValue: return v->asBool() ? 1 : 0;
    default: return 0;
    }
}

int64_t SendToMainWindow(uint32_t msg, int64_t wParam, int64_t lParam) {
    return platform::SendMessage(platform::Windows().g_hMainWnd, msg, nullptr, wParam, lParam);
}

// Logs the refusal because nothing is returned to the caller. The name is printed with its length
// since a string_view need not end in a null character.
void RegisterExternalMethod(std::string_view name, ExternalHandler handler) {
    if (!RegisterExternalHandler(name, std::move(handler)))
        util::WriteLogF("no external method %.*s", static_cast<int>(name.size()), name.data());
}

bool HasExternalHandler(std::string_view name) {
    auto it = ByName().find(name);
    return it != ByName().end() && SharedHandlers().count(it->second->dispid) != 0;
}

// Registering a name again replaces its earlier handler for every object. Methods added through an
// object's `extra` are not known here; they need SetHandler.
bool RegisterExternalHandler(std::string_view name, ExternalHandler handler) {
    platform::AssertOnUiThread();
    auto it = ByName().find(name);
    if (it == ByName().end()) return false;
    SharedHandlers()[it->second->dispid] = std::move(handler);
    return true;
}

void SetScriptErrorSink(ScriptErrorSink sink) { ErrorSink() = std::move(sink); }

void ReportScriptError(const std::string& location, const std::string& message) {
    if (ErrorSink()) ErrorSink()(location, message);
}

// The rows are copied, but their names and kinds are views, so the texts behind `extra` must
// outlive this object.
CImpIDispatch::CImpIDispatch(std::span<const ExternalMethod> extra) : m_extra(extra.begin(), extra.end()) {
    (void)kOwnHandlers;
}

// The shared table wins over an extra method of the same name.
const ExternalMethod* CImpIDispatch::FindMethod(std::string_view name) const {
    auto it = ByName().find(name);
    if (it != ByName().end()) return it->second;
    for (const auto& e : m_extra)
        if (e.name == name) return &e;
    return nullptr;
}

const ExternalMethod* CImpIDispatch::FindMethod(int32_t dispid) const {
    // Widened to 64 bits so that a very low id cannot overflow the subtraction.
    int64_t slot = int64_t(dispid) - METHOD_DISPID_BASE;
    // An id in the table's range is answered from the table alone, even when its slot is empty. An
    // extra method therefore needs an id outside 1000..1136, or Invoke will not find it.
    if (slot >= 0 && slot < int64_t(kExternalDispidSlots)) return ById()[slot];
    for (const auto& e : m_extra)
        if (e.dispid == dispid) return &e;
    return nullptr;
}

int32_t CImpIDispatch::GetIDsOfNames(std::span<const std::string_view> names, std::span<int32_t> ids) const {
    // The shorter span ends the loop, so neither is used past its end.
    for (size_t i = 0; i < names.size() && i < ids.size(); ++i)
        if (const ExternalMethod* m = FindMethod(names[i])) ids[i] = m->dispid;
    return S_OK;
}

ScriptValue CImpIDispatch::Invoke(int32_t dispid, uint16_t flags, std::vector<Json::Value> args) {
    platform::AssertOnUiThread();
    const ExternalMethod* m = FindMethod(dispid);
    if (!m || !(flags & DISPATCH_METHOD)) return ScriptValue();
    ExternalHandler* h = nullptr;
    if (auto it = m_handlers.find(dispid); it != m_handlers.end()) h = &it->second;
    else if (auto s = SharedHandlers().find(dispid); s != SharedHandlers().end()) h = &s->second;
    // An empty handler set on this object still hides the shared one, and the call answers
    // nothing.
    if (!h || !*h) return ScriptValue();
    // Copy: a handler may replace handlers while it runs.
    ExternalHandler run = *h;
    return run(ExternalArgs(std::move(args), m->kinds));
}

// Arguments that do not parse as an array do not stop the call: the handler runs with none and
// reads empty texts and zeros. An unknown name is answered before any parsing.
std::string CImpIDispatch::InvokeJson(std::string_view name, std::string_view args_json) {
    const ExternalMethod* m = FindMethod(name);
    if (!m) return "{}";
    bool ok = false;
    Json::Value arr = ParseArgs(args_json, &ok);
    std::vector<Json::Value> args;
    if (ok) {
        args.reserve(arr.size());
        for (auto& v : arr) args.push_back(v);
    }
    return Invoke(m->dispid, DISPATCH_METHOD, std::move(args)).ToReplyJson();
}

bool CImpIDispatch::HasHandler(std::string_view name) const {
    const ExternalMethod* m = FindMethod(name);
    return m && (m_handlers.count(m->dispid) != 0 || SharedHandlers().count(m->dispid) != 0);
}

// Accepts this object's extra names as well as the table's, and replaces a handler set earlier.
bool CImpIDispatch::SetHandler(std::string_view name, ExternalHandler handler) {
    const ExternalMethod* m = FindMethod(name);
    if (!m) return false;
    m_handlers[m->dispid] = std::move(handler);
    return true;
}

}  // namespace ui
