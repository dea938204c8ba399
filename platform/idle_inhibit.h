#pragma once
// The session's screen saver asked not to idle (org.freedesktop.ScreenSaver
// Inhibit on the session bus) for a while after each sign of life: what a
// real input event does for a desktop whose idle time the X server's input
// does not reach (a Wayland compositor running the program under XWayland).
// GLib main context of the creating thread; not thread-safe.

#include <cstdint>

typedef struct _GDBusConnection GDBusConnection;

namespace platform {

struct IdleInhibitAsk;

class IdleInhibit {
public:
    // `bus` null: nothing is ever asked.
    IdleInhibit(GDBusConnection* bus, unsigned holdMs);
    ~IdleInhibit();
    IdleInhibit(const IdleInhibit&) = delete;
    IdleInhibit& operator=(const IdleInhibit&) = delete;

    // Holds the inhibit (asked once) until holdMs pass without another call.
    void Touch();
    // Asked for and not yet given back.
    bool Held() const { return m_bWanted; }

private:
    friend struct IdleInhibitAsk;
    void Release();
    // The Inhibit call's answer: its cookie, or none when it failed.
    void Answered(bool ok, uint32_t cookie);

    GDBusConnection* m_bus = nullptr;
    // The Inhibit call on its way; its answer outlives this object.
    IdleInhibitAsk* m_ask = nullptr;
    unsigned m_holdMs;
    unsigned m_timer = 0;
    uint32_t m_cookie = 0;
    bool m_bWanted = false;  // the inhibit should be held
};

// The session bus's inhibit that SendZeroMouseMove touches; held 65 s, past
// the screens' 50 s keep-awake tick.
IdleInhibit& SessionIdleInhibit();

}  // namespace platform
