#include "kiln/gtk/gtk_notifications.h"

#include "base/log.h"
#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace velto::kiln::gtk {

// notification_events.js (page world) and notification_outcome.js (isolated world), compiled in.
std::string_view notification_events_script();
std::string_view notification_outcome_script();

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
// How many outcomes of gone notifications are kept for pages that ask late.
constexpr std::size_t max_outcomes = 64;

// The page-world side tags each notification "velto-notification:<32 hex digits>:<page's tag>";
// the token says which notification a page later asks about.
constexpr std::string_view token_prefix = "velto-notification:";
constexpr std::size_t token_length = 32;
constexpr const char* outcome_world = "velto-notifications";
constexpr const char* outcome_handler = "veltoNotification";

bool is_token(std::string_view text) {
    return text.size() == token_length &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string token_of(const char* tag) {
    std::string_view text = tag ? tag : "";
    if (!text.starts_with(token_prefix))
        return {};
    text.remove_prefix(token_prefix.size());
    if (text.size() <= token_length || text[token_length] != ':' ||
        !is_token(text.substr(0, token_length)))
        return {};
    return std::string(text.substr(0, token_length));
}

void answer(WebKitScriptMessageReply* reply, JSCContext* context, const char* outcome) {
    JSCValue* value = jsc_value_new_string(context, outcome);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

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
    GWeakRef content; // the user content of the window whose page may ask about it
    gulong closed_signal = 0;
    std::string title, body;       // the body as the page wrote it; escaped when it is sent
    std::string token;             // empty: a page that cannot ask
    const char* outcome = nullptr; // "shown" or "failed", once the service has answered
    bool closed_by_page = false;
    // The page's question while the answer is outstanding; our references.
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* reply_context = nullptr;

    Record(WebKitNotification* n, WebKitWebView* view, std::string t, std::string b)
        : notification(WEBKIT_NOTIFICATION(g_object_ref(n))), title(std::move(t)),
          body(std::move(b)), token(token_of(webkit_notification_get_tag(n))) {
        g_weak_ref_init(&web_view, view);
        g_weak_ref_init(&content, webkit_web_view_get_user_content_manager(view));
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() {
        // An outstanding question is answered whatever happens: the page holds its events.
        give_answer(outcome ? outcome : "closed");
        disconnect();
        g_object_unref(notification);
        g_weak_ref_clear(&web_view);
        g_weak_ref_clear(&content);
    }
    void disconnect() {
        if (closed_signal)
            g_signal_handler_disconnect(notification, closed_signal);
        closed_signal = 0;
    }
    // WebKit's notification is closed by us: the page hears `close`, and our handler does not.
    void close_for_page() {
        if (closed_by_page)
            return;
        closed_by_page = true;
        disconnect();
        webkit_notification_close(notification);
    }
    void wait_for_answer(WebKitScriptMessageReply* r, JSCContext* context) {
        give_answer("unknown"); // one question at a time; the page asks once
        reply = webkit_script_message_reply_ref(r);
        reply_context = JSC_CONTEXT(g_object_ref(context));
    }
    void give_answer(const char* text) {
        if (!reply)
            return;
        answer(reply, reply_context, text);
        webkit_script_message_reply_unref(reply);
        g_object_unref(reply_context);
        reply = nullptr;
        reply_context = nullptr;
    }
    [[nodiscard]] bool asked_from(WebKitUserContentManager* asking) {
        auto* own = static_cast<WebKitUserContentManager*>(g_weak_ref_get(&content));
        const bool same = own && own == asking;
        if (own)
            g_object_unref(own);
        return same;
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

void Notifications::ask_capabilities() {
    if (m_asking_capabilities || !m_bus)
        return;
    m_asking_capabilities = true;
    // The bus starts a service that is started on demand; until it answers, notifications wait.
    g_dbus_connection_call(
        m_bus, service, path, interface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<Notifications>> weak(
                static_cast<std::weak_ptr<Notifications>*>(data));
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                log::debug("gtk", std::string("notifications: no service: ") + error->message);
                g_error_free(error);
            }
            try {
                if (auto self = weak->lock())
                    self->on_capabilities(reply);
            } catch (...) {
                // Nothing crosses back into GLib.
            }
            if (reply)
                g_variant_unref(reply);
        },
        new std::weak_ptr<Notifications>(weak_from_this()));
}

void Notifications::on_capabilities(GVariant* reply) {
    m_asking_capabilities = false;
    if (reply) {
        bool markup = false;
        GVariantIter* caps = nullptr;
        g_variant_get(reply, "(as)", &caps);
        const char* cap = nullptr;
        while (g_variant_iter_next(caps, "&s", &cap)) {
            if (g_strcmp0(cap, "body-markup") == 0)
                markup = true;
        }
        g_variant_iter_free(caps);
        m_body_markup = markup;
    }
    // Without an answer there is no service to show them: each fails, and the next notification
    // asks again (a service may have come since).
    std::vector<NotificationSlots::Key> unsent;
    unsent.swap(m_unsent);
    for (auto key : unsent) {
        if (m_body_markup) {
            send(key);
            continue;
        }
        NotificationSlots::Steps steps;
        settle(key, "failed");
        m_slots.failed(key, steps);
        run(steps);
    }
}

void Notifications::attach(WebKitWebView* web_view) {
    // Once per web view, however many ways lead here (a pop-up's view is also a window's).
    if (g_object_get_data(G_OBJECT(web_view), "velto-notifications"))
        return;
    g_object_set_data(G_OBJECT(web_view), "velto-notifications", GINT_TO_POINTER(1));
    std::weak_ptr<Notifications> weak = weak_from_this();
    // The window's pages (and its pop-ups', which share its user content) ask what became of
    // their notifications.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web_view);
    if (content && !g_object_get_data(G_OBJECT(content), "velto-notifications")) {
        g_object_set_data(G_OBJECT(content), "velto-notifications", GINT_TO_POINTER(1));
        add_document_start_script(content, notification_events_script(), nullptr);
        add_document_start_script(content, notification_outcome_script(), outcome_world);
        if (webkit_user_content_manager_register_script_message_handler_with_reply(
                content, outcome_handler, outcome_world)) {
            connect<gboolean, WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*>(
                content,
                (std::string("script-message-with-reply-received::") + outcome_handler).c_str(),
                [weak](WebKitUserContentManager* manager, JSCValue* value,
                       WebKitScriptMessageReply* reply) -> gboolean {
                    if (auto self = weak.lock())
                        self->on_query(manager, value, reply);
                    else
                        answer(reply, jsc_value_get_context(value), "unknown");
                    return TRUE;
                },
                [](WebKitUserContentManager*, JSCValue* value,
                   WebKitScriptMessageReply* reply) -> gboolean {
                    answer(reply, jsc_value_get_context(value), "unknown");
                    return TRUE;
                });
        } else {
            // The pages hear what WebKit says (`show` at once), as if nothing asked.
            log::debug("gtk", "notifications: cannot answer the pages' questions");
        }
    }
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
    // Without a bus the notification fails as it is sent: the page hears `error`.
    (void)bus();

    std::string title = bounded_text(webkit_notification_get_title(notification), max_title_bytes);
    std::string body = bounded_text(webkit_notification_get_body(notification), max_body_bytes);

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
            if (auto it = self->m_records.find(key); it != self->m_records.end())
                it->second->closed_by_page = true;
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
            // Closed to make way for a newer one, or because the page closed it.
            if (auto it = m_records.find(step.key); it != m_records.end())
                it->second->close_for_page();
            close_on_desktop(step.id);
            break;
        case Kind::Withdraw:
            // Never shown: the page hears that it closed. Our own handler must not answer that.
            if (auto it = m_records.find(step.key); it != m_records.end())
                it->second->close_for_page();
            break;
        case Kind::Forget:
            if (auto it = m_records.find(step.key); it != m_records.end()) {
                if (!it->second->token.empty())
                    remember(it->second->token,
                             it->second->outcome ? it->second->outcome : "closed");
                m_records.erase(it);
            }
            break;
        }
    }
}

void Notifications::send(NotificationSlots::Key key) {
    auto it = m_records.find(key);
    if (!m_bus || it == m_records.end()) {
        NotificationSlots::Steps steps;
        settle(key, "failed");
        m_slots.failed(key, steps);
        run(steps);
        return;
    }
    if (!m_body_markup) {
        m_unsent.push_back(key);
        ask_capabilities();
        return;
    }
    const Record& record = *it->second;
    std::string body = record.body;
    // A service that reads markup in the body would otherwise let the page's text format
    // itself, or hide parts of itself, in the bubble.
    if (*m_body_markup) {
        char* escaped = g_markup_escape_text(body.c_str(), -1);
        body = escaped;
        g_free(escaped);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("velto-desktop"));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), 0u, m_icon.c_str(),
                                         record.title.c_str(), body.c_str(), &actions, &hints, -1);

    // The id comes back later; the slots hold the notification's place until then. A service
    // that the bus starts on demand is started by this call.
    struct Call {
        std::weak_ptr<Notifications> self;
        NotificationSlots::Key key;
    };
    g_dbus_connection_call(
        m_bus, service, path, interface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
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
                if (self) {
                    self->settle(call->key, "failed");
                    self->m_slots.failed(call->key, steps);
                }
            } else {
                guint32 id = 0;
                g_variant_get(reply, "(u)", &id);
                g_variant_unref(reply);
                if (self) {
                    self->m_slots.shown(call->key, id, steps);
                    if (self->m_slots.key_of(id) == call->key)
                        self->settle(call->key, "shown");
                }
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
        // Expired, dismissed by the user, or closed by the service: the page hears `close`.
        if (auto key = m_slots.key_of(id))
            if (auto it = m_records.find(*key); it != m_records.end())
                it->second->close_for_page();
        NotificationSlots::Steps steps;
        m_slots.closed_on_desktop(id, steps);
        run(steps);
    }
}

} // namespace velto::kiln::gtk

namespace velto::kiln::gtk {

void Notifications::settle(NotificationSlots::Key key, const char* outcome) {
    auto it = m_records.find(key);
    if (it == m_records.end())
        return;
    Record& record = *it->second;
    record.outcome = outcome;
    if (std::string_view(outcome) == "failed")
        record.close_for_page(); // WebKit lets it go; the page hears `error`, not `close`
    record.give_answer(outcome);
}

void Notifications::remember(const std::string& token, const char* outcome) {
    m_outcomes.emplace_back(token, outcome);
    if (m_outcomes.size() > max_outcomes)
        m_outcomes.pop_front();
}

void Notifications::on_query(WebKitUserContentManager* content, JSCValue* value,
                             WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    std::string token;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        if (text && std::strlen(text) == token_length)
            token = text;
        g_free(text);
    }
    if (!is_token(token)) {
        answer(reply, context, "unknown");
        return;
    }
    for (auto& [key, record] : m_records) {
        if (record->token != token || !record->asked_from(content))
            continue;
        if (record->outcome)
            answer(reply, context, record->outcome);
        else
            record->wait_for_answer(reply, context);
        return;
    }
    // Gone already (a failure can be known before the page asks); newest first.
    auto known = std::find_if(m_outcomes.rbegin(), m_outcomes.rend(),
                              [&](const auto& entry) { return entry.first == token; });
    answer(reply, context, known != m_outcomes.rend() ? known->second : "unknown");
}

} // namespace velto::kiln::gtk
