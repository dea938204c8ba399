// The sleep watch on logind's signal.
#include "platform/power.h"

#include <gio/gio.h>

namespace platform {

std::unique_ptr<SuspendWatch> SuspendWatch::Start(std::function<void()> onSuspend) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return nullptr;
    }
    // StartOn takes a reference of its own, so the one from g_bus_get_sync is dropped right after,
    // whether or not a watch came back.
    auto w = StartOn(bus, std::move(onSuspend));
    g_object_unref(bus);
    return w;
}

std::unique_ptr<SuspendWatch> SuspendWatch::StartOn(GDBusConnection* bus, std::function<void()> onSuspend) {
    if (!bus) return nullptr;
    std::unique_ptr<SuspendWatch> w(new SuspendWatch());
    // This reference keeps the connection alive until the destructor has unsubscribed from it.
    w->m_bus = G_DBUS_CONNECTION(g_object_ref(bus));
    w->m_onSuspend = std::move(onSuspend);
    // Only logind's own signal: the sender is the owner of its bus name, so
    // another program on the bus cannot fake a sleep.
    w->m_nSubscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
            // g_variant_get needs a value that matches its format string, so a signal with other
            // arguments is ignored.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
            gboolean start = FALSE;
            g_variant_get(params, "(b)", &start);
            auto* watch = static_cast<SuspendWatch*>(self);
            // The signal comes with true before the sleep and with false after waking; only the
            // first is passed on.
            if (start && watch->m_onSuspend) watch->m_onSuspend();
        },
        w.get(), nullptr);
    // The subscription keeps the raw pointer; moving the unique_ptr out leaves the object at the
    // same address.
    return w;
}

SuspendWatch::~SuspendWatch() {
    if (m_bus) {
        // Unsubscribing needs the connection, so it goes before the unref; id 0 means there is no
        // subscription.
        if (m_nSubscription) g_dbus_connection_signal_unsubscribe(m_bus, m_nSubscription);
        g_object_unref(m_bus);
    }
}

}  // namespace platform
