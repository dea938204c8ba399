#pragma once
// The desktop's own lock, in its three Linux forms: the screen saver's
// ActiveChanged(b) on the session bus (org.freedesktop.ScreenSaver and
// org.gnome.ScreenSaver), and logind's Lock and Unlock of this program's
// session on the system bus. The callback runs on the thread that started
// the watch (its GLib main context), with true for a lock and false for an
// unlock, once per signal; a lock told twice (by two of the forms) comes
// twice. Only the owner of each service's name is heard.

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace platform {

class DesktopLockWatch {
public:
    using ChangeFn = std::function<void(bool locked)>;
    // On the session and system buses of the environment; a bus that cannot
    // be reached is left out. Null when neither can.
    static std::unique_ptr<DesktopLockWatch> Start(ChangeFn onChange);
    // On given connections, either of them null (tests use private buses).
    static std::unique_ptr<DesktopLockWatch> StartOn(GDBusConnection* session, GDBusConnection* system,
                                                     ChangeFn onChange);
    ~DesktopLockWatch();
    DesktopLockWatch(const DesktopLockWatch&) = delete;
    DesktopLockWatch& operator=(const DesktopLockWatch&) = delete;

    // The logind session whose lock is watched ("" until logind named it).
    const std::string& SessionPath() const { return m_strSessionPath; }

private:
    DesktopLockWatch() = default;
    void Subscribe(GDBusConnection* bus, const char* sender, const char* iface, const char* signal, const char* path);
    void AskSession(bool byPid);
    void OnSession(const std::string& path);

    struct Subscription {
        GDBusConnection* bus;
        unsigned id;
    };
    std::vector<Subscription> m_subs;
    GDBusConnection* m_system = nullptr;
    GCancellable* m_cancel = nullptr;
    std::string m_strSessionPath;
    bool m_bAskedAuto = false;
    ChangeFn m_onChange;
};

}  // namespace platform
