// A notice under the page when a media element cannot play its format for want of a codec: the
// page only hears NotSupportedError and shows a black frame, and the user would never learn that
// a package is missing. media_errors.js (an isolated world) reports the format; which package
// plays it is decided in the core (kiln/media_codecs.h).

#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"

#include "base/log.h"
#include "kiln/media_codecs.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace velto::kiln::gtk {

std::string_view media_errors_script();

namespace {

constexpr const char media_world[] = "velto-media";
constexpr const char media_handler[] = "veltoMediaNotice";
constexpr const char notices_key[] = "velto-media-notices";
// As long as the window's short notice stays: a page with many videos, or one that reloads
// them, shows one notice at a time.
constexpr auto quiet_time = std::chrono::seconds(10);

// The views that share one user content manager (a window's, and its pop-ups').
struct MediaNotices {
    std::vector<WebKitWebView*> views;
    std::chrono::steady_clock::time_point quiet_until{};
};

MediaNotices* notices_of(WebKitUserContentManager* manager) {
    return manager ? static_cast<MediaNotices*>(g_object_get_data(G_OBJECT(manager), notices_key))
                   : nullptr;
}

// The message carries no web view: the notice goes under the view the user is looking at, the
// one in the focused window, or else the first shown.
WebKitWebView* shown_view(const MediaNotices& notices) {
    WebKitWebView* first = nullptr;
    for (WebKitWebView* view : notices.views) {
        if (!gtk_widget_get_mapped(GTK_WIDGET(view)))
            continue;
        auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
        if (window && gtk_window_is_active(window))
            return view;
        if (!first)
            first = view;
    }
    return first;
}

void on_report(WebKitUserContentManager* manager, JSCValue* value) {
    MediaNotices* notices = notices_of(manager);
    if (!notices || !jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    const std::string_view posted = text ? text : "";
    auto media =
        posted.size() <= max_unplayable_media_bytes ? parse_unplayable_media(posted) : std::nullopt;
    g_free(text);
    if (!media) {
        log::debug("media", "a frame posted a malformed media report");
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < notices->quiet_until)
        return;
    WebKitWebView* view = shown_view(*notices);
    if (!view)
        return;
    notices->quiet_until = now + quiet_time;
    const std::string notice = unplayable_media_notice(*media);
    log::warn("media", notice);
    show_notice(view, notice, "", nullptr, NoticeLength::Short);
}

void install(WebKitUserContentManager* manager) {
    auto* notices = new MediaNotices;
    g_object_set_data_full(G_OBJECT(manager), notices_key, notices,
                           [](gpointer data) { delete static_cast<MediaNotices*>(data); });
    add_document_start_script(manager, media_errors_script(), media_world);
    if (!webkit_user_content_manager_register_script_message_handler(manager, media_handler,
                                                                     media_world)) {
        log::debug("media", "cannot hear of media that cannot play");
        return;
    }
    connect<void, WebKitUserContentManager*, JSCValue*>(
        manager, (std::string("script-message-received::") + media_handler).c_str(), on_report);
}

} // namespace

void connect_media_notices(WebKitWebView* web_view) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web_view);
    if (!manager)
        return;
    if (!notices_of(manager))
        install(manager);
    MediaNotices* notices = notices_of(manager);
    if (std::ranges::find(notices->views, web_view) != notices->views.end())
        return;
    notices->views.push_back(web_view);
    // The manager outlives its views: a view gone is forgotten. The manager's data may be gone
    // first, on the way down; the reference keeps it until every view is forgotten.
    g_object_weak_ref(
        G_OBJECT(web_view),
        [](gpointer data, GObject* gone) {
            auto* manager = static_cast<WebKitUserContentManager*>(data);
            if (MediaNotices* n = notices_of(manager))
                std::erase(n->views, reinterpret_cast<WebKitWebView*>(gone));
            g_object_unref(manager);
        },
        g_object_ref(manager));
}

} // namespace velto::kiln::gtk
