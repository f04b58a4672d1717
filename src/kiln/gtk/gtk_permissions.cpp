/*
 * Answers WebKitGTK's permission requests and permission queries from one store of answers, and
 * asks the user with a modal dialog when the store has none. A request passes through
 * on_request(), which maps it to a kind, lets the may-ask check rule on the page's origin, looks
 * in the store and opens prompt() as the last resort; the user's choice goes back into the store
 * and to disk. The origin comes from a string that the load handler attaches to each web view when
 * a load commits, so attach() has to run before the view's first load. Queries read the same store
 * but never open a dialog.
 */
#include "kiln/gtk/gtk_permissions.h"

#include "base/log.h"
#include "kiln/gtk/signal.h"
#include "url/url.h"

#include <optional>
#include <string>

namespace velto::kiln::gtk {

namespace {

using permissions::Answer;
using permissions::Kind;

// Key of the heap string each web view carries: written by set_committed_origin(), read by
// committed_origin().
constexpr const char* origin_key = "kiln-committed-origin";

// Maps WebKit's request classes to the stored kinds. A nullopt leads on_request() to deny without
// a prompt, so a new request type stays refused until it has a branch here.
std::optional<Kind> kind_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return Kind::Geolocation;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return Kind::Notifications;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Tested before audio and video, so a screen-sharing request is filed as DisplayCapture
        // whatever the two device tests below would say.
        if (webkit_user_media_permission_is_for_display_device(media))
            return Kind::DisplayCapture;
        const bool audio = webkit_user_media_permission_is_for_audio_device(media);
        const bool video = webkit_user_media_permission_is_for_video_device(media);
        // Both devices in one request make a kind of their own, with one prompt and one answer.
        // The pair has to be tested first: with audio and video both true, the Camera test below
        // would match and the prompt would not mention the microphone.
        if (audio && video)
            return Kind::CameraAndMicrophone;
        if (video)
            return Kind::Camera;
        if (audio)
            return Kind::Microphone;
        return std::nullopt;
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return Kind::ClipboardRead;
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request))
        return Kind::PointerLock;
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request))
        return Kind::StorageAccess;
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request))
        return Kind::MediaKeySystem;
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return Kind::DeviceInfo;
    return std::nullopt;
}

// The names of the Permissions API that map to one stored kind.
std::optional<Kind> kind_of_query(std::string_view name) {
    if (name == "geolocation")
        return Kind::Geolocation;
    if (name == "notifications")
        return Kind::Notifications;
    if (name == "camera")
        return Kind::Camera;
    if (name == "microphone")
        return Kind::Microphone;
    if (name == "clipboard-read")
        return Kind::ClipboardRead;
    if (name == "pointer-lock")
        return Kind::PointerLock;
    if (name == "storage-access")
        return Kind::StorageAccess;
    // Combined camera and microphone, screen sharing, protected media and device names have no
    // name in this list, so on_query() leaves a query for them to WebKit.
    return std::nullopt;
}

// Each phrase completes the sentence "<origin> wants to ..." in prompt(), so it must start with a
// plain verb. The switch has no default, which lets the compiler warn about a new kind without a
// phrase; the last return covers values outside the enumeration.
const char* what_it_wants(Kind kind) {
    switch (kind) {
    case Kind::Geolocation:
        return "know your location";
    case Kind::Notifications:
        return "show notifications";
    case Kind::Camera:
        return "use your camera";
    case Kind::Microphone:
        return "use your microphone";
    case Kind::CameraAndMicrophone:
        return "use your camera and microphone";
    case Kind::DisplayCapture:
        return "share your screen";
    case Kind::ClipboardRead:
        return "see what you copied to the clipboard";
    case Kind::PointerLock:
        return "hide and lock your mouse pointer";
    case Kind::StorageAccess:
        return "use its cookies and data inside other sites";
    case Kind::MediaKeySystem:
        return "play protected content";
    case Kind::DeviceInfo:
        return "know which cameras and microphones you have";
    }
    return "use a feature of your computer";
}

// Runs at each committed load. A missing or unparsable URI stores "", which replaces the previous
// page's origin rather than letting the new page inherit it.
void set_committed_origin(WebKitWebView* web_view) {
    const char* uri = webkit_web_view_get_uri(web_view);
    std::string origin;
    if (uri) {
        if (auto parsed = url::URL::parse(uri))
            origin = parsed->origin();
    }
    // The web view owns the string: GLib runs the deleter when the next commit replaces it or when
    // the view is finalized.
    g_object_set_data_full(G_OBJECT(web_view), origin_key, new std::string(std::move(origin)),
                           [](gpointer data) { delete static_cast<std::string*>(data); });
}

} // namespace

std::string committed_origin(WebKitWebView* web_view) {
    auto* origin = static_cast<std::string*>(g_object_get_data(G_OBJECT(web_view), origin_key));
    return origin ? *origin : std::string();
}

// The constructor is private, so std::make_shared cannot reach it. Creation goes through here
// because attach() and prompt() call shared_from_this(), which needs an owning shared_ptr.
std::shared_ptr<Permissions> Permissions::create(std::string folder, MayAsk may_ask) {
    return std::shared_ptr<Permissions>(new Permissions(std::move(folder), std::move(may_ask)));
}

Permissions::Permissions(std::string folder, MayAsk may_ask)
    : m_folder(std::move(folder)), m_may_ask(std::move(may_ask)) {
    if (!m_folder.empty())
        m_store = permissions::read_file(m_folder);
}

// A failed write is only logged: the answers in memory go on working for this run.
void Permissions::save() {
    if (m_folder.empty())
        return;
    if (auto written = permissions::write_file(m_folder, m_store); !written)
        log::debug("gtk", "permission answers: " + written.error().message());
}

void Permissions::forget_all() {
    m_store.forget_all();
    save();
    give_notification_answers(webkit_web_context_get_default());
}

// Rebuilds both lists from the store at each call, so WebKit gets the answers as they stand now.
// The lists and their origins still belong to this function after the call, hence the two frees.
void Permissions::give_notification_answers(WebKitWebContext* context) {
    GList* allowed = nullptr;
    GList* denied = nullptr;
    for (const auto& origin : m_store.origins(Kind::Notifications, Answer::Allow))
        allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
    for (const auto& origin : m_store.origins(Kind::Notifications, Answer::Deny))
        denied = g_list_prepend(denied, webkit_security_origin_new_for_uri(origin.c_str()));
    webkit_web_context_initialize_notification_permissions(context, allowed, denied);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// Call it once per web view, as nothing here checks for a view already wired. The request handler
// keeps `window` as a bare pointer, so the window must live as long as the view can raise
// requests. The handlers hold `self`, which keeps the store alive for them.
void Permissions::attach(GtkWindow* window, WebKitWebView* web_view) {
    auto self = shared_from_this();
    // std::exchange sets the flag and returns its old value, so just the first call gets in; the
    // context of that first view is the one wired.
    if (!std::exchange(m_context_wired, true)) {
        WebKitWebContext* context = webkit_web_view_get_context(web_view);
        // Given at once, before the first page loads, and again whenever WebKit asks (a new web
        // process): `Notification.permission` is then true from the first script of a page.
        give_notification_answers(context);
        connect<void, WebKitWebContext*>(
            context, "initialize-notification-permissions",
            [self](WebKitWebContext* c) { self->give_notification_answers(c); });
    }
    connect<void, WebKitWebView*, WebKitLoadEvent>(web_view, "load-changed",
                                                   [](WebKitWebView* view, WebKitLoadEvent event) {
                                                       if (event == WEBKIT_LOAD_COMMITTED)
                                                           set_committed_origin(view);
                                                   });
    connect<gboolean, WebKitWebView*, WebKitPermissionRequest*>(
        web_view, "permission-request",
        [self, window](WebKitWebView* view, WebKitPermissionRequest* request) -> gboolean {
            return self->on_request(window, view, request) ? TRUE : FALSE;
        },
        // A request nobody could look at is refused, never granted by accident.
        [](WebKitWebView*, WebKitPermissionRequest* request) -> gboolean {
            webkit_permission_request_deny(request);
            return TRUE;
        });
    connect<gboolean, WebKitWebView*, WebKitPermissionStateQuery*>(
        web_view, "query-permission-state",
        [self](WebKitWebView* view, WebKitPermissionStateQuery* query) -> gboolean {
            return self->on_query(view, query) ? TRUE : FALSE;
        });
}

bool Permissions::on_request(GtkWindow* window, WebKitWebView* web_view,
                             WebKitPermissionRequest* request) {
    const std::string origin = committed_origin(web_view);
    const auto kind = kind_of(request);
    // The may-ask check comes before the store, so an Allow remembered earlier does not count once
    // its origin may no longer be asked. With no check set, everything is denied.
    if (!kind || !(m_may_ask && m_may_ask(origin))) {
        webkit_permission_request_deny(request);
        return true;
    }
    if (auto stored = m_store.find(origin, *kind)) {
        if (*stored == Answer::Allow)
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return true;
    }
    // The dialog is not waited for: returning true tells WebKit the request is handled, and the
    // answer follows later from the dialog's response.
    prompt(window, origin, *kind, request);
    return true;
}

// Example: for "camera" from an origin that may be asked, no stored answer reports PROMPT, a
// stored Allow GRANTED and a stored Deny DENIED. An origin that may not be asked gets DENIED,
// matching what on_request() would do.
bool Permissions::on_query(WebKitWebView*, WebKitPermissionStateQuery* query) {
    const char* name = webkit_permission_state_query_get_name(query);
    WebKitSecurityOrigin* security_origin =
        webkit_permission_state_query_get_security_origin(query);
    auto kind = name ? kind_of_query(name) : std::nullopt;
    if (!kind || !security_origin)
        return false; // WebKit's own answer
    // The text is a new allocation, or null for an origin that has no text form; it is copied into
    // a std::string and freed at once.
    char* text = webkit_security_origin_to_string(security_origin);
    const std::string origin = text ? text : "";
    g_free(text);
    WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
    if ((m_may_ask && m_may_ask(origin))) {
        auto stored = m_store.find(origin, *kind);
        state = !stored                    ? WEBKIT_PERMISSION_STATE_PROMPT
                : *stored == Answer::Allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                           : WEBKIT_PERMISSION_STATE_DENIED;
    }
    webkit_permission_state_query_finish(query, state);
    return true;
}

void Permissions::prompt(GtkWindow* window, const std::string& origin, Kind kind,
                         WebKitPermissionRequest* request) {
    GtkWidget* dialog = gtk_message_dialog_new(
        window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
        (origin + " wants to " + what_it_wants(kind)).c_str());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog), "%s",
        "Your answer is remembered for this site. \"Forget Site Permissions\" in the "
        "application menu asks again.");
    gtk_window_set_title(GTK_WINDOW(dialog), "Permission request");
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", GTK_RESPONSE_ACCEPT);
    // Enter must not grant anything: the safe answer is the default.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);

    // The request is answered exactly once: by the user, or denied when the dialog goes away
    // unanswered (closed, Escape, the window gone).
    struct Pending {
        // Takes its own reference, because the request must outlive the signal handler that
        // delivered it.
        explicit Pending(WebKitPermissionRequest* r)
            : request(WEBKIT_PERMISSION_REQUEST(g_object_ref(r))) {}
        // A copy would deny and unref the same request a second time.
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        WebKitPermissionRequest* request;
        bool answered = false;
        ~Pending() {
            if (!answered)
                webkit_permission_request_deny(request);
            g_object_unref(request);
        }
    };
    // Held by the response handler, which the dialog drops when it goes.
    auto pending = std::make_shared<Pending>(request);
    auto self = shared_from_this();
    connect<void, GtkDialog*, int>(
        dialog, "response", [self, pending, origin, kind](GtkDialog* d, int response) {
            // Closing the dialog or pressing Escape arrives as another response code: nothing is
            // remembered, and ~Pending denies this one request, so the next one prompts again.
            if (!pending->answered &&
                (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT)) {
                const Answer answer =
                    response == GTK_RESPONSE_ACCEPT ? Answer::Allow : Answer::Deny;
                // Set before answering, so that ~Pending does not deny a request that already has
                // its answer.
                pending->answered = true;
                if (answer == Answer::Allow)
                    webkit_permission_request_allow(pending->request);
                else
                    webkit_permission_request_deny(pending->request);
                // The file is written only when remember() returns true.
                if (self->m_store.remember(origin, kind, answer))
                    self->save();
            }
            gtk_window_destroy(GTK_WINDOW(d));
        });
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace velto::kiln::gtk
