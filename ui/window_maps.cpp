/*
 * Stores the rows of a window in hash maps and looks them up again. Each adding method relies on
 * emplace, which leaves an existing row untouched and reports it, and then ends the program
 * through DuplicateRow. The lookups return a pointer into the map, or null when the key has no
 * row.
 */
#include "ui/window_maps.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ui {

namespace {

[[noreturn]] void DuplicateRow(const char* kind, const std::string& id) {
    std::fprintf(stderr, "WindowMaps: a second row for %s %s\n", kind, id.c_str());
    // abort need not flush stdio streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void WindowMaps::OnMessage(uint32_t msg, MessageFn fn) {
    platform::AssertOnUiThread();
    if (msg == platform::WM_TIMER) DuplicateRow("message", "WM_TIMER (timers have timer rows)");
    if (!m_messages.emplace(msg, std::move(fn)).second) DuplicateRow("message", std::to_string(msg));
}

void WindowMaps::OnTimer(uint32_t id, TimerFn fn) {
    platform::AssertOnUiThread();
    if (!m_timers.emplace(id, std::move(fn)).second) DuplicateRow("timer", std::to_string(id));
}

void WindowMaps::OnClick(std::string id, ClickFn fn) {
    platform::AssertOnUiThread();
    auto [it, added] = m_clicks.emplace(std::move(id), std::move(fn));
    // id has been moved from by now, so the name is read from the row already in the map.
    if (!added) DuplicateRow("element", it->first);
}

void WindowMaps::OnCommand(uint32_t id, CommandFn fn) {
    platform::AssertOnUiThread();
    if (!m_commands.emplace(id, std::move(fn)).second) DuplicateRow("command", std::to_string(id));
}

void WindowMaps::OnCommands(uint32_t first, uint32_t last, std::function<void(uint32_t id)> fn) {
    // All rows of the range share one function object, so any state it holds is common to them.
    auto shared = std::make_shared<std::function<void(uint32_t)>>(std::move(fn));
    // The 64-bit counter lets the loop end when last is 0xFFFFFFFF; first above last adds nothing.
    for (uint64_t id = first; id <= last; ++id)
        OnCommand(static_cast<uint32_t>(id), [shared, i = static_cast<uint32_t>(id)] { (*shared)(i); });
}

const WindowMaps::CommandFn* WindowMaps::FindCommand(uint32_t id) const {
    platform::AssertOnUiThread();
    auto it = m_commands.find(id);
    return it == m_commands.end() ? nullptr : &it->second;
}

const WindowMaps::MessageFn* WindowMaps::FindMessage(uint32_t msg) const {
    platform::AssertOnUiThread();
    auto it = m_messages.find(msg);
    return it == m_messages.end() ? nullptr : &it->second;
}

const WindowMaps::TimerFn* WindowMaps::FindTimer(uint32_t id) const {
    platform::AssertOnUiThread();
    auto it = m_timers.find(id);
    return it == m_timers.end() ? nullptr : &it->second;
}

const WindowMaps::ClickFn* WindowMaps::FindClick(std::string_view id) const {
    platform::AssertOnUiThread();
    // TextHash is transparent, so the search needs no temporary std::string.
    auto it = m_clicks.find(id);
    return it == m_clicks.end() ? nullptr : &it->second;
}

}  // namespace ui
