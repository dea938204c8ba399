#pragma once
// The one external object that every page reaches as window.external. A
// page call names a method; the object finds its dispatch id by exact name
// and runs the method's handler with the page's arguments read by the kinds
// of the method's table row. Every call succeeds: a name that is not a
// method, or a method that has no handler yet, does nothing and answers
// nothing. UI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>

#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "ui/external_methods.h"
#include "ui/script_value.h"

namespace ui {

inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr int32_t S_OK = 0;
inline constexpr int32_t DISPID_UNKNOWN = -1;

// The page's arguments of one call, read by kind. Positions count from 1 in
// page order. A position the page did not pass reads as empty or 0, and a
// value of another kind is converted, never read out of bounds.
class ExternalArgs {
public:
    ExternalArgs(std::vector<Json::Value> values, std::string_view kinds);
    ~ExternalArgs();
    ExternalArgs(ExternalArgs&&) noexcept;

    size_t PassedCount() const { return m_values.size(); }
    std::string_view Kinds() const { return m_kinds; }

    std::string Text(size_t k) const;
    int32_t Number(size_t k) const;
    uint8_t Byte(size_t k) const { return static_cast<uint8_t>(Number(k) & 0xFF); }
    // 1 or 0 (a stored flag is the absolute value of VARIANT_BOOL -1/0).
    int32_t Flag(size_t k) const;
    // A decimal text read as int64: leading blanks skipped, an optional sign
    // and the digits up to the first other character; no digits gives 0.
    int64_t Id(size_t k) const;
    // The same rule into 32 bits.
    int32_t Id32(size_t k) const { return static_cast<int32_t>(Id(k)); }

private:
    const Json::Value* At(size_t k) const;
    std::vector<Json::Value> m_values;
    std::string_view m_kinds;
};

// The decimal-text rule of ids, for callers that read texts themselves.
int64_t ParseIdText(std::string_view text);

using ExternalHandler = std::function<ScriptValue(const ExternalArgs&)>;

// Handlers for the product's methods, shared by every external object. The
// method families register theirs at start-up; false for a name that is not
// one of the 132 methods.
bool RegisterExternalHandler(std::string_view name, ExternalHandler handler);
// The same, for a family's own table: a name that is not one of the methods
// is written to the log.
void RegisterExternalMethod(std::string_view name, ExternalHandler handler);
// Whether one of the methods has a shared handler.
bool HasExternalHandler(std::string_view name);

// Where "fnLogJSErr" writes page errors: (location, message). The program
// points it at the crash record.
using ScriptErrorSink = std::function<void(const std::string& location, const std::string& message)>;
void SetScriptErrorSink(ScriptErrorSink sink);
// Writes one entry through that sink (nothing when none is set).
void ReportScriptError(const std::string& location, const std::string& message);

// Hands a parameter block to the main window (WM_USER+n with the block as
// payload; the handler takes it over). When the post fails (no main window,
// queue closed) the block is freed here, never leaked.
using platform::PostToMainWindow;
template <class T>
    requires(!std::is_same_v<T, platform::Payload>)
bool PostToMainWindow(uint32_t msg, std::unique_ptr<T> block, int64_t wParam = 0, int64_t lParam = 0) {
    return platform::PostToMainWindow(msg, platform::ToPayload(std::move(block)), wParam, lParam);
}
// The synchronous form: the main window's handler has run when it returns
// (its answer, or 0 when there is no main window).
int64_t SendToMainWindow(uint32_t msg, int64_t wParam = 0, int64_t lParam = 0);

class CImpIDispatch {
public:
    // `extra` adds methods to the 132 (tests use it for their own names).
    explicit CImpIDispatch(std::span<const ExternalMethod> extra = {});

    long AddRef() { return ++m_nRefCount; }
    // Bookkeeping only: never frees the object.
    long Release() { return --m_nRefCount; }
    long RefCount() const { return m_nRefCount; }

    // For each name, writes the method's id on an exact (case-sensitive)
    // match and leaves the position alone otherwise. Always S_OK.
    int32_t GetIDsOfNames(std::span<const std::string_view> names, std::span<int32_t> ids) const;

    // Runs method `dispid` with the page's arguments (page order). An id of
    // no method, or flags without DISPATCH_METHOD, do nothing and give empty.
    ScriptValue Invoke(int32_t dispid, uint16_t flags, std::vector<Json::Value> args);

    // The bridge's entry: a call by name with the page's arguments as a JSON
    // array; answers {"v":value} or {}.
    std::string InvokeJson(std::string_view name, std::string_view args_json);

    // A handler for this object only (ahead of the shared ones).
    bool SetHandler(std::string_view name, ExternalHandler handler);
    // Whether a call of the method runs a handler: this object's or a shared one.
    bool HasHandler(std::string_view name) const;

    const ExternalMethod* FindMethod(std::string_view name) const;
    const ExternalMethod* FindMethod(int32_t dispid) const;

private:
    long m_nRefCount = 0;
    std::vector<ExternalMethod> m_extra;
    std::map<int32_t, ExternalHandler> m_handlers;
};

}  // namespace ui
