#include "kiln/gtk/gtk_notifications.h"

#include "base/log.h"
#include "kiln/gtk/signal.h"

#include <optional>
#include <string>

namespace velto::kiln::gtk {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

// The page chooses the texts: they are cut to a size any notification bubble can show, at a
// character boundary, and made valid UTF-8 (D-Bus refuses anything else).
constexpr gssize max_title_bytes = 256;
constexpr gssize max_body_bytes = 2048;
// A page that keeps creating notifications must not pile them up on the desktop: at most this many
// are shown or on their way, the oldest giving way to a newcomer.
constexpr std::size_t max_shown = 32;

std::string bounded_text(const char* text, gssize limit) {
    if (!text)
        return {};
    char* valid = g_utf8_make_valid(text, -1);
    std::string out = valid;
    g_free(valid);
    if (static_cast<gssize>(out.size()) > limit) {
        const char* end = g_utf8_find_prev_char(out.c_str(), out.c_str() + limit + 1);
        out.resize(end ? static_cast<std::size_t>(end - out.c_str()) : 0);
    }
    return out;
}

} // namespace

// A notification a page asked for: its texts, made safe once, and the page's object.
struct Notifications::Record {
    WebKitNotification* notification = nullptr; // our reference
    GWeakRef web_view;
    gulong closed_signal = 0;
    std::string title, body;

    Record(WebKitNotification* n, WebKitWebView* view, std::string t, std::string b)
        : notification(WEBKIT_NOTIFICATION(g_object_ref(n))), title(std::move(t)),
          body(std::move(b)) {
        g_weak_ref_init(&web_view, view);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() {
        disconnect();
        g_object_unref(notification);
        g_weak_ref_clear(&web_view);
    }
    void disconnect() {
        if (closed_signal)
            g_signal_handler_disconnect(notification, closed_signal);
        closed_signal = 0;
    }
};

std::shared_ptr<Notifications> Notifications::create(std::string app_name, std::string icon) {
    return std::shared_ptr<Notifications>(new Notifications(std::move(app_name), std::move(icon)));
}

Notifications::Notifications(std::string app_name, std::string icon)
    : m_app_name(std::move(app_name)), m_icon(std::move(icon)), m_slots(max_shown) {}

Notifications::~Notifications() {
    m_records.clear();
    if (m_bus) {
        if (m_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
        g_object_unref(m_bus);
    }
}

GDBusConnection* Notifications::bus() {
    if (m_bus || m_bus_failed)
        return m_bus;
    GError* error = nullptr;
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!m_bus) {
        m_bus_failed = true;
        log::debug("gtk", std::string("notifications: no session bus: ") + error->message);
        g_error_free(error);
        return nullptr;
    }
    // Both signals of the service, whatever notification they are about; on_signal keeps ours.
    // The weak pointer is freed with the subscription.
    m_subscription = g_dbus_connection_signal_subscribe(
        m_bus, nullptr, interface, nullptr, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* name,
           GVariant* parameters, gpointer data) {
            auto* weak = static_cast<std::weak_ptr<Notifications>*>(data);
            try {
                if (auto self = weak->lock())
                    self->on_signal(name, parameters);
            } catch (...) {
                // Nothing crosses back into GLib.
            }
        },
        new std::weak_ptr<Notifications>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Notifications>*>(data); });
    return m_bus;
}

bool Notifications::body_markup() {
    if (m_body_markup)
        return *m_body_markup;
    m_body_markup = false;
    GDBusConnection* connection = bus();
    if (!connection)
        return false;
    // Asked once, with a short wait: the answer decides how the body must be written.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, service, path, interface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    if (!reply)
        return false;
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    const char* cap = nullptr;
    while (g_variant_iter_next(caps, "&s", &cap)) {
        if (g_strcmp0(cap, "body-markup") == 0)
            m_body_markup = true;
    }
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    return *m_body_markup;
}

void Notifications::attach(WebKitWebView* web_view) {
    // Once per web view, however many ways lead here (a pop-up's view is also a window's).
    if (g_object_get_data(G_OBJECT(web_view), "velto-notifications"))
        return;
    g_object_set_data(G_OBJECT(web_view), "velto-notifications", GINT_TO_POINTER(1));
    std::weak_ptr<Notifications> weak = weak_from_this();
    connect<gboolean, WebKitWebView*, WebKitNotification*>(
        web_view, "show-notification",
        [weak](WebKitWebView* view, WebKitNotification* notification) -> gboolean {
            auto self = weak.lock();
            // Handled either way: WebKit's own fallback would show it unbounded.
            return self ? (self->show(view, notification) ? TRUE : FALSE) : TRUE;
        },
        [](WebKitWebView*, WebKitNotification*) -> gboolean { return TRUE; });
}

bool Notifications::show(WebKitWebView* web_view, WebKitNotification* notification) {
    if (!bus())
        return true; // nowhere to show it; WebKit's own fallback would try the same bus

    std::string title = bounded_text(webkit_notification_get_title(notification), max_title_bytes);
    std::string body = bounded_text(webkit_notification_get_body(notification), max_body_bytes);
    // A service that reads markup in the body would otherwise let the page's text format
    // itself, or hide parts of itself, in the bubble.
    if (body_markup()) {
        char* escaped = g_markup_escape_text(body.c_str(), -1);
        body = escaped;
        g_free(escaped);
    }

    // Counted from now, whether or not the service has answered for the ones before it.
    NotificationSlots::Steps steps;
    const NotificationSlots::Key key = m_slots.request(steps);
    auto record =
        std::make_unique<Record>(notification, web_view, std::move(title), std::move(body));
    std::weak_ptr<Notifications> weak = weak_from_this();
    // The page closed it (notification.close()): so does the desktop, or it is never sent.
    record->closed_signal = connect<void, WebKitNotification*>(
        notification, "closed", [weak, key](WebKitNotification*) {
            auto self = weak.lock();
            if (!self)
                return;
            NotificationSlots::Steps closing;
            self->m_slots.closed_by_page(key, closing);
            self->run(closing);
        });
    m_records.emplace(key, std::move(record));
    run(steps);
    return true;
}

void Notifications::run(const NotificationSlots::Steps& steps) {
    using Kind = NotificationSlots::Step::Kind;
    for (const auto& step : steps) {
        switch (step.kind) {
        case Kind::Send:
            send(step.key);
            break;
        case Kind::Close:
            close_on_desktop(step.id);
            break;
        case Kind::Withdraw:
            // Never shown: the page hears that it closed. Our own handler must not answer that.
            if (auto it = m_records.find(step.key); it != m_records.end()) {
                it->second->disconnect();
                webkit_notification_close(it->second->notification);
            }
            break;
        case Kind::Forget:
            m_records.erase(step.key);
            break;
        }
    }
}

void Notifications::send(NotificationSlots::Key key) {
    auto it = m_records.find(key);
    if (!m_bus || it == m_records.end()) {
        NotificationSlots::Steps steps;
        m_slots.failed(key, steps);
        run(steps);
        return;
    }
    const Record& record = *it->second;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("velto-desktop"));
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, m_icon.c_str(),
                      record.title.c_str(), record.body.c_str(), &actions, &hints, -1);

    // The id comes back later; the slots hold the notification's place until then.
    struct Call {
        std::weak_ptr<Notifications> self;
        NotificationSlots::Key key;
    };
    g_dbus_connection_call(
        m_bus, service, path, interface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            auto self = call->self.lock();
            NotificationSlots::Steps steps;
            if (!reply) {
                log::debug("gtk", std::string("notifications: ") + error->message);
                g_error_free(error);
                if (self)
                    self->m_slots.failed(call->key, steps);
            } else {
                guint32 id = 0;
                g_variant_get(reply, "(u)", &id);
                g_variant_unref(reply);
                if (self)
                    self->m_slots.shown(call->key, id, steps);
            }
            if (self) {
                try {
                    self->run(steps);
                } catch (...) {
                    // Nothing crosses back into GLib.
                }
            }
        },
        new Call{weak_from_this(), key});
}

void Notifications::close_on_desktop(guint32 id) {
    if (!m_bus)
        return;
    g_dbus_connection_call(m_bus, service, path, interface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           nullptr, nullptr, nullptr);
}

void Notifications::on_signal(const char* name, GVariant* parameters) {
    if (g_strcmp0(name, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto key = m_slots.key_of(id);
        auto it = key ? m_records.find(*key) : m_records.end();
        if (it == m_records.end() || g_strcmp0(action, "default") != 0)
            return;
        Record& record = *it->second;
        if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&record.web_view))) {
            if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view)); root && GTK_IS_WINDOW(root))
                gtk_window_present(GTK_WINDOW(root));
            g_object_unref(view);
        }
        webkit_notification_clicked(record.notification);
    } else if (g_strcmp0(name, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        NotificationSlots::Steps steps;
        m_slots.closed_on_desktop(id, steps);
        run(steps);
    }
}

} // namespace velto::kiln::gtk
