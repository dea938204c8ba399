/*
 * Keeps at most one screen saver inhibit per object over D-Bus. Touch restarts the hold timer and
 * asks only when no cookie is held and no call is under way. The answer reaches Answered through
 * IdleInhibitAsk::On; the timer's expiry calls Release, which hands the cookie back. Cookie 0
 * means none held.
 */
#include "platform/idle_inhibit.h"

#include <gio/gio.h>

namespace platform {

namespace {

constexpr char kName[] = "org.freedesktop.ScreenSaver";
constexpr char kPath[] = "/org/freedesktop/ScreenSaver";

void GiveBack(GDBusConnection* bus, uint32_t cookie) {
    g_dbus_connection_call(bus, kName, kPath, kName, "UnInhibit", g_variant_new("(u)", cookie), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace

// One Inhibit call: its answer comes after the inhibit is gone, if it went
// meanwhile, and then gives the cookie straight back.
struct IdleInhibitAsk {
    IdleInhibit* owner;
    // A reference of its own, so a late cookie can still be returned after the owner dropped its.
    GDBusConnection* bus;

    static void On(GObject* source, GAsyncResult* res, gpointer data) {
        auto* ask = static_cast<IdleInhibitAsk*>(data);
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        guint32 cookie = 0;
        if (r) g_variant_get(r, "(u)", &cookie);
        if (ask->owner)
            ask->owner->Answered(r != nullptr, cookie);
        else if (r)
            GiveBack(ask->bus, cookie);
        if (r) g_variant_unref(r);
        g_object_unref(ask->bus);
        delete ask;
    }
};

IdleInhibit::IdleInhibit(GDBusConnection* bus, unsigned holdMs) : m_holdMs(holdMs) {
    if (bus) m_bus = G_DBUS_CONNECTION(g_object_ref(bus));
}

IdleInhibit::~IdleInhibit() {
    if (m_timer) g_source_remove(m_timer);
    // The call is not cancelled: without an owner, its answer won't touch the destroyed object.
    if (m_ask) m_ask->owner = nullptr;
    if (m_bus) {
        if (m_cookie) GiveBack(m_bus, m_cookie);
        g_object_unref(m_bus);
    }
}

void IdleInhibit::Touch() {
    if (!m_bus) return;
    // Each touch starts the hold over: with 65000 ms, touches at 0 s and 50 s let go at 115 s.
    if (m_timer) g_source_remove(m_timer);
    m_timer = g_timeout_add(
        m_holdMs,
        [](gpointer self) -> gboolean {
            auto* me = static_cast<IdleInhibit*>(self);
            // The source ends with this return, so its id must not stay behind for Touch or the
            // destructor to remove.
            me->m_timer = 0;
            me->Release();
            return G_SOURCE_REMOVE;
        },
        this);
    m_bWanted = true;
    if (m_cookie || m_ask) return;
    m_ask = new IdleInhibitAsk{this, G_DBUS_CONNECTION(g_object_ref(m_bus))};
    g_dbus_connection_call(m_bus, kName, kPath, kName, "Inhibit", g_variant_new("(ss)", "Tarevo", "视频通话中"),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, IdleInhibitAsk::On, m_ask);
}

void IdleInhibit::Answered(bool ok, uint32_t cookie) {
    m_ask = nullptr;
    if (!ok) return;  // no screen saver that takes inhibits: the next touch asks again
    m_cookie = cookie;
    // Let go while the question was on its way.
    if (!m_bWanted) Release();
}

void IdleInhibit::Release() {
    // While the answer is under way there is no cookie yet; this flag makes Answered come back
    // here with it.
    m_bWanted = false;
    if (!m_cookie) return;
    GiveBack(m_bus, m_cookie);
    m_cookie = 0;
}

IdleInhibit& SessionIdleInhibit() {
    static IdleInhibit* const s = [] {
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        g_clear_error(&err);
        auto* inhibit = new IdleInhibit(bus, 65000);
        // The object holds its own reference; with no bus, Touch does nothing.
        if (bus) g_object_unref(bus);
        return inhibit;
    }();
    return *s;
}

}  // namespace platform
