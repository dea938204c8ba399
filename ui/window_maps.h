#pragma once
// What a window does with its messages, timers, menu commands and page
// clicks: four maps of rows, filled by the window and its parts when they are made. The
// window procedure runs the row of a message if there is one and falls back
// to the base's own handling otherwise, so adding a feature means adding
// rows, never a case in a central switch.
//
// A second row for the same message, timer, command or element id is a programming
// error (two parts claiming one id): it aborts at once, naming the id.
// UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/message_queue.h"
#include "platform/wm_messages.h"

namespace ui {

class WindowMaps {
public:
    // A message row's result is what SendMessage returns.
    using MessageFn = std::function<int64_t(platform::Message&)>;
    using TimerFn = std::function<void()>;
    using ClickFn = std::function<void()>;
    using CommandFn = std::function<void()>;

    WindowMaps() = default;
    WindowMaps(const WindowMaps&) = delete;
    WindowMaps& operator=(const WindowMaps&) = delete;

    // WM_TIMER has no message row: timers have rows of their own.
    void OnMessage(uint32_t msg, MessageFn fn);
    void OnTimer(uint32_t id, TimerFn fn);
    // A click on the element `id` (or inside it) of the window's own page.
    void OnClick(std::string id, ClickFn fn);
    // A menu command (WM_COMMAND with the id in wParam).
    void OnCommand(uint32_t id, CommandFn fn);
    // Every command from first to last, each row told which one came.
    void OnCommands(uint32_t first, uint32_t last, std::function<void(uint32_t id)> fn);

    // The row, or null. The pointer stays valid while the maps live (rows
    // are never removed).
    const MessageFn* FindMessage(uint32_t msg) const;
    const TimerFn* FindTimer(uint32_t id) const;
    const ClickFn* FindClick(std::string_view id) const;
    const CommandFn* FindCommand(uint32_t id) const;

    size_t MessageRows() const { return m_messages.size(); }
    size_t TimerRows() const { return m_timers.size(); }
    size_t ClickRows() const { return m_clicks.size(); }
    size_t CommandRows() const { return m_commands.size(); }

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<uint32_t, MessageFn> m_messages;
    std::unordered_map<uint32_t, TimerFn> m_timers;
    std::unordered_map<uint32_t, CommandFn> m_commands;
    std::unordered_map<std::string, ClickFn, TextHash, std::equal_to<>> m_clicks;
};

// A feature of a window: it owns its state and adds its rows to the
// window's maps in Bind. Windows are composed of parts; a part never
// writes another part's state.
class WindowPart {
public:
    virtual ~WindowPart() = default;
    WindowPart(const WindowPart&) = delete;
    WindowPart& operator=(const WindowPart&) = delete;

    // Adds this part's rows; called once, before the window is created.
    virtual void Bind(WindowMaps& maps) = 0;

protected:
    WindowPart() = default;
};

}  // namespace ui
