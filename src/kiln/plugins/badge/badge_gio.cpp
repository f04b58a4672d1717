// The launcher entry over D-Bus: com.canonical.Unity.LauncherEntry.Update(s app_uri,
// a{sv} properties), a signal on the session bus that docks and task bars listen for.

#include "kiln/plugins/badge/badge.h"

#include "base/log.h"

#include <gio/gio.h>

#include <memory>

namespace velto::kiln::badge {

namespace {

// The session bus, asked for once; null when there is none (warned about once).
GDBusConnection* session_bus() {
    static GDBusConnection* bus = [] {
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!connection) {
            log::warn("badge", std::string("no session bus for the launcher entry: ") +
                                   (error ? error->message : "unknown error"));
            g_clear_error(&error);
        }
        return connection;
    }();
    return bus;
}

void send_update(const std::string& uri, const std::string& path, const LauncherState& state) {
    GDBusConnection* bus = session_bus();
    if (!bus)
        return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count",
                          g_variant_new_int64(static_cast<gint64>(state.count)));
    g_variant_builder_add(&properties, "{sv}", "count-visible",
                          g_variant_new_boolean(state.count_visible));
    g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(state.urgent));
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(
            bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
            g_variant_new("(sa{sv})", uri.c_str(), &properties), &error)) {
        log::warn("badge", std::string("the launcher entry's update was not sent: ") +
                               (error ? error->message : "unknown error"));
        g_clear_error(&error);
    }
}

} // namespace

LauncherEntry gio_launcher_entry() {
    return send_update;
}

} // namespace velto::kiln::badge
