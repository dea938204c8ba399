// A StatusNotifierWatcher of the tests' own, for a private D-Bus session: it
// takes the watcher's name, lets items register, and twice a second writes
// what the registered item shows to a state file (its icon, tip, status and
// menu, read back over D-Bus as a desktop's tray would). A line
// "click <label>" in <state>.cmd clicks that menu entry.
//
//   sni_watcher <state file>
//
// State file lines: "icon <name>", "themepath <dir>", "title <text>",
// "status <Active|Passive|...>", then one "item <enabled> <toggle> <label>"
// per menu entry (separators as "item 1 -1 -"); "none" when no item is
// registered or it has gone.
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description, so a method or property has to be added
// here as well as in its handler.
const char* kXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

std::string g_stateFile;
// Bus name and object path of the item registered last; a new registration replaces both. An empty
// name means that none has registered yet.
std::string g_service;
std::string g_path;
GDBusConnection* g_bus = nullptr;

void MethodCall(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method, GVariant* params,
                GDBusMethodInvocation* inv, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        // "&s" lends a pointer into params, so the text is copied into the globals below.
        const char* arg = nullptr;
        g_variant_get(params, "(&s)", &arg);
        // An item may name its object path (the sender is then the service)
        // or its bus name (at the standard path).
        if (arg[0] == '/') {
            // From sender ":1.42", the argument "/org/demo/Item" gives that service and path;
            // "org.demo.App" gives org.demo.App at /StatusNotifierItem.
            g_service = sender;
            g_path = arg;
        } else {
            g_service = arg;
            g_path = "/StatusNotifierItem";
        }
        const std::string full = g_service + g_path;
        // The null destination makes this a broadcast to whoever listens.
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
    }
    // Each call needs exactly one answer, or its caller waits until its own timeout. Null stands
    // for an empty reply, which fits both methods; registering a host does nothing else.
    g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* GetProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // The remaining property is the list of items, here with one entry or none.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    if (!g_service.empty()) g_variant_builder_add(&b, "s", (g_service + g_path).c_str());
    return g_variant_builder_end(&b);
}

std::string Prop(GVariant* dict, const char* key) {
    GVariant* v = g_variant_lookup_value(dict, key, nullptr);
    if (!v) return "";
    std::string out;
    // Menu may come as an object path, the others as strings. Another type gives "", the same as a
    // missing key.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
}

// The menu's entries: (id, enabled, toggle, label) per child of the root.
struct Entry {
    int id;
    bool enabled;
    int toggle;
    std::string label;
};

std::vector<Entry> ReadMenu(const std::string& menuPath) {
    std::vector<Entry> out;
    // Asks for the tree below root id 0, at full depth and with no filter on property names. This
    // blocks the main loop for up to 2 seconds.
    GVariant* r = g_dbus_connection_call_sync(g_bus, g_service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                                              "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // A failed call reads as an empty menu, so the state file gets no item lines.
    if (!r) return out;
    // The reply is a revision and the root node; a node is its id, its properties and its
    // children. Only the root's direct children are read, so submenu entries never appear.
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Each child is wrapped in a variant that has to be opened first.
        GVariant* child = g_variant_get_variant(boxed);
        Entry e {};
        g_variant_get_child(child, 0, "i", &e.id);
        GVariant* props = g_variant_get_child_value(child, 1);
        const std::string type = Prop(props, "type");
        e.label = type == "separator" ? "-" : Prop(props, "label");
        // Menus may leave out properties that have their default value, so a missing "enabled"
        // means true and a missing "toggle-state" means -1, no known state.
        e.enabled = true;
        if (GVariant* en = g_variant_lookup_value(props, "enabled", G_VARIANT_TYPE_BOOLEAN)) {
            e.enabled = g_variant_get_boolean(en);
            g_variant_unref(en);
        }
        e.toggle = -1;
        if (GVariant* t = g_variant_lookup_value(props, "toggle-state", G_VARIANT_TYPE_INT32)) {
            e.toggle = g_variant_get_int32(t);
            g_variant_unref(t);
        }
        out.push_back(e);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
}

void WriteState(const std::string& text) {
    const std::string tmp = g_stateFile + ".tmp";
    {
        // The inner scope closes the file before the rename, so a reader finds either the old
        // state or the whole new one.
        std::ofstream f(tmp, std::ios::trunc);
        f << text;
    }
    std::rename(tmp.c_str(), g_stateFile.c_str());
}

gboolean Poll(gpointer) {
    if (g_service.empty()) {
        WriteState("none\n");
        return G_SOURCE_CONTINUE;
    }
    GVariant* r = g_dbus_connection_call_sync(g_bus, g_service.c_str(), g_path.c_str(), "org.freedesktop.DBus.Properties",
                                              "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"),
                                              G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // The service name is kept, so an item that answers again later shows up without registering
    // anew.
    if (!r) {
        WriteState("none\n");
        return G_SOURCE_CONTINUE;
    }
    GVariant* dict = g_variant_get_child_value(r, 0);
    std::ostringstream s;
    s << "icon " << Prop(dict, "IconName") << "\n";
    s << "themepath " << Prop(dict, "IconThemePath") << "\n";
    s << "title " << Prop(dict, "Title") << "\n";
    s << "status " << Prop(dict, "Status") << "\n";
    // A copy of its own, still valid after dict is released below.
    const std::string menuPath = Prop(dict, "Menu");
    g_variant_unref(dict);
    g_variant_unref(r);
    // An empty string is no valid object path, so the menu is not asked for without one.
    const std::vector<Entry> menu = menuPath.empty() ? std::vector<Entry>{} : ReadMenu(menuPath);
    for (const Entry& e : menu) s << "item " << (e.enabled ? 1 : 0) << " " << e.toggle << " " << e.label << "\n";
    // Written before any click is sent, so what a click changes shows in a later poll at the
    // earliest.
    WriteState(s.str());

    // A click asked by the test.
    const std::string cmdFile = g_stateFile + ".cmd";
    std::ifstream cmd(cmdFile);
    std::string line;
    // A line without this prefix is ignored and its file stays. "click Quit" leaves the label
    // "Quit", as 6 characters are cut.
    if (cmd && std::getline(cmd, line) && line.rfind("click ", 0) == 0) {
        const std::string label = line.substr(6);
        // Removed before the click goes out, so the next poll does not send it again.
        std::remove(cmdFile.c_str());
        for (const Entry& e : menu) {
            // The label must match exactly, and the loop does not stop at the first match: entries
            // that share a label are all clicked, disabled ones too.
            if (e.label != label) continue;
            // The id comes from the menu read in this same poll. A failed click is not reported.
            GVariant* ok = g_dbus_connection_call_sync(
                g_bus, g_service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                nullptr, nullptr);
            if (ok) g_variant_unref(ok);
        }
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sni_watcher <state file>\n");
        return 2;
    }
    g_stateFile = argv[1];
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!g_bus) return 1;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vt = {MethodCall, GetProperty, nullptr, {}};
    // Registered before the name is requested, so a program that sees the name finds the object
    // already there.
    g_dbus_connection_register_object(g_bus, "/StatusNotifierWatcher", info->interfaces[0], &vt, nullptr, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Stays 0 when the request itself fails, which then ends the same way as a taken name.
    guint32 got = 0;
    if (r) {
        g_variant_get(r, "(u)", &got);
        g_variant_unref(r);
    }
    // 1 is D-Bus's reply for having become the name's owner.
    if (got != 1) {
        std::fprintf(stderr, "sni_watcher: the watcher's name is taken\n");
        return 1;
    }
    // Gives the test a state file to read before the first poll.
    WriteState("none\n");
    // Poll and the bus handlers run on the same main loop, one at a time, so the globals need no
    // lock. Poll always asks to be called again, and nothing quits the loop: the process runs
    // until it is killed.
    g_timeout_add(200, Poll, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
