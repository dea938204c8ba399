#include "ui/window_maps.h"

#include <cstdio>
#include <cstdlib>

namespace ui {

namespace {

[[noreturn]] void DuplicateRow(const char* kind, const std::string& id) {
    std::fprintf(stderr, "WindowMaps: a second row for %s %s\n", kind, id.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void WindowMaps::OnMessage(uint32_t msg, MessageFn fn) {
    if (msg == platform::WM_TIMER) DuplicateRow("message", "WM_TIMER (timers have timer rows)");
    if (!m_messages.emplace(msg, std::move(fn)).second) DuplicateRow("message", std::to_string(msg));
}

void WindowMaps::OnTimer(uint32_t id, TimerFn fn) {
    if (!m_timers.emplace(id, std::move(fn)).second) DuplicateRow("timer", std::to_string(id));
}

void WindowMaps::OnClick(std::string id, ClickFn fn) {
    auto [it, added] = m_clicks.emplace(std::move(id), std::move(fn));
    if (!added) DuplicateRow("element", it->first);
}

const WindowMaps::MessageFn* WindowMaps::FindMessage(uint32_t msg) const {
    auto it = m_messages.find(msg);
    return it == m_messages.end() ? nullptr : &it->second;
}

const WindowMaps::TimerFn* WindowMaps::FindTimer(uint32_t id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? nullptr : &it->second;
}

const WindowMaps::ClickFn* WindowMaps::FindClick(std::string_view id) const {
    auto it = m_clicks.find(id);
    return it == m_clicks.end() ? nullptr : &it->second;
}

}  // namespace ui
