#pragma once
// The computer going to sleep: logind's PrepareForSleep(true) on the system
// bus. The callback runs on the thread that started the watch (its GLib
// main context), once per sleep. Without a system bus there is no watch.

#include <functional>
#include <memory>

typedef struct _GDBusConnection GDBusConnection;

namespace platform {

class SuspendWatch {
public:
    // Null when the system bus cannot be reached.
    static std::unique_ptr<SuspendWatch> Start(std::function<void()> onSuspend);
    // On a given connection (tests use a private bus).
    static std::unique_ptr<SuspendWatch> StartOn(GDBusConnection* bus, std::function<void()> onSuspend);
    ~SuspendWatch();
    SuspendWatch(const SuspendWatch&) = delete;
    SuspendWatch& operator=(const SuspendWatch&) = delete;

private:
    SuspendWatch() = default;
    GDBusConnection* m_bus = nullptr;
    unsigned m_nSubscription = 0;
    std::function<void()> m_onSuspend;
};

}  // namespace platform
