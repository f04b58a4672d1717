#pragma once
// The pages' notifications (`new Notification(...)`, once the origin has been allowed to show
// them) go to the desktop's notification service through its freedesktop D-Bus interface
// (org.freedesktop.Notifications on the session bus), with the page's title and body and the
// application's icon. Clicking one brings its window forward and fires the page's `onclick`;
// the page closing one closes it on the desktop.
//
// Why the D-Bus interface and not GNotification: GNotification delivers clicks as actions of a
// GApplication registered on the bus under its id, and the application here is deliberately not
// registered (single instance is our own socket service); the interface itself has no such need.
//
// One Notifications per backend, and so one count for the whole application: attach() wires
// every web view that can raise notifications (each window's, and the pop-ups its pages open),
// and all of them share the same bound and the same treatment of the page's texts. Which
// notifications go to the desktop, and when, is NotificationSlots' rule. Main thread only.

#include "kiln/notification_slots.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velto::kiln::gtk {

class Notifications : public std::enable_shared_from_this<Notifications> {
public:
    // `app_name` is shown by the service as the sender; `icon` is the icon theme name of the
    // application, which is also the desktop entry's.
    [[nodiscard]] static std::shared_ptr<Notifications> create(std::string app_name,
                                                               std::string icon);
    ~Notifications();

    void attach(WebKitWebView* web_view);

private:
    Notifications(std::string app_name, std::string icon);
    bool show(WebKitWebView* web_view, WebKitNotification* notification);
    GDBusConnection* bus();
    void ask_capabilities();
    void on_capabilities(GVariant* reply);
    void on_query(WebKitUserContentManager* content, JSCValue* value,
                  WebKitScriptMessageReply* reply);
    void settle(NotificationSlots::Key key, const char* outcome);
    void remember(const std::string& token, const char* outcome);
    void on_signal(const char* name, GVariant* parameters);
    void close_on_desktop(guint32 id);
    void run(const NotificationSlots::Steps& steps);
    void send(NotificationSlots::Key key);

    struct Record;
    std::string m_app_name;
    std::string m_icon;
    GDBusConnection* m_bus = nullptr; // our reference
    bool m_bus_failed = false;
    guint m_subscription = 0;
    // Whether the service reads markup in the body; asked once, the bus starting the service if
    // it has to. Notifications wait for the answer before they are sent.
    std::optional<bool> m_body_markup;
    bool m_asking_capabilities = false;
    std::vector<NotificationSlots::Key> m_unsent;
    NotificationSlots m_slots;
    // What the slots' keys stand for, until their Forget step.
    std::map<NotificationSlots::Key, std::unique_ptr<Record>> m_records;
    // What became of the latest notifications that are gone, by token, for a page that asks
    // after the fact (a failure can be known before the page has asked); the oldest first.
    std::deque<std::pair<std::string, const char*>> m_outcomes;
};

} // namespace velto::kiln::gtk
