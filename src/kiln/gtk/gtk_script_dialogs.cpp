// alert, confirm, prompt and beforeunload as native modal dialogs. WebKit would otherwise draw its
// own dialog titled "JavaScript - <URL>"; here the page waits for the user's answer as it would
// in a browser, and the dialog says who asks: the application's name for the application's own
// frames, the origin of any other (see kiln/dialog_voice.h for how a dialog's frame is known).

#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"

#include "base/log.h"
#include "kiln/dialog_voice.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velto::kiln::gtk {

namespace {

// A page decides the text; a few screens of it are enough for any question.
constexpr std::size_t max_message_bytes = 4000;

std::string bounded(const char* text) {
    std::string out = text ? text : "";
    if (out.size() <= max_message_bytes)
        return out;
    std::size_t end = max_message_bytes;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80)
        --end;
    out.resize(end);
    out += "…";
    return out;
}

// Holds WebKit's dialog until it is answered. A dialog that goes away unanswered (its window
// closed under it) answers as Cancel would: confirm false, prompt null, the page stays.
class PendingDialog {
public:
    explicit PendingDialog(WebKitScriptDialog* dialog)
        : m_dialog(webkit_script_dialog_ref(dialog)) {}
    PendingDialog(const PendingDialog&) = delete;
    PendingDialog& operator=(const PendingDialog&) = delete;
    ~PendingDialog() { finish(); }

    void answer(bool ok, const char* text) {
        if (!m_dialog)
            return;
        switch (webkit_script_dialog_get_dialog_type(m_dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(m_dialog, ok);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            if (ok)
                webkit_script_dialog_prompt_set_text(m_dialog, text ? text : "");
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
        }
        finish();
    }

private:
    void finish() {
        if (!m_dialog)
            return;
        webkit_script_dialog_close(m_dialog);
        webkit_script_dialog_unref(std::exchange(m_dialog, nullptr));
    }
    WebKitScriptDialog* m_dialog;
};

constexpr const char claim_world[] = "velto-dialogs";
constexpr const char claim_handler[] = "veltoDialogClaim";
constexpr const char claims_key[] = "velto-dialog-claims";

// The claims of the frames of every view that shares `manager` (a window's views share one).
DialogClaims* claims_of(WebKitUserContentManager* manager) {
    return manager ? static_cast<DialogClaims*>(g_object_get_data(G_OBJECT(manager), claims_key))
                   : nullptr;
}

void on_claim(WebKitUserContentManager* manager, JSCValue* value) {
    DialogClaims* claims = claims_of(manager);
    if (!claims || !jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    const std::string_view posted = text ? text : "";
    auto claim =
        posted.size() <= max_dialog_claim_bytes ? parse_dialog_claim(posted) : std::nullopt;
    g_free(text);
    if (!claim) {
        log::debug("dialogs", "a frame posted a malformed dialog claim");
        return;
    }
    claims->claim(std::move(*claim), DialogClaims::Clock::now());
}

// Every frame of the views that use `manager` claims its dialogs from its next document on.
void watch_claims(WebKitUserContentManager* manager) {
    if (!manager || claims_of(manager))
        return;
    g_object_set_data_full(G_OBJECT(manager), claims_key, new DialogClaims,
                           [](gpointer data) { delete static_cast<DialogClaims*>(data); });
    add_document_start_script(manager, dialog_claim_script(), nullptr);
    add_document_start_script(manager, dialog_witness_script(), claim_world);
    if (!webkit_user_content_manager_register_script_message_handler(manager, claim_handler,
                                                                     claim_world)) {
        // Nothing will claim a dialog: every one says that an embedded page asks.
        log::debug("dialogs", "cannot receive dialog claims");
        return;
    }
    connect<void, WebKitUserContentManager*, JSCValue*>(
        manager, (std::string("script-message-received::") + claim_handler).c_str(), on_claim);
}

ScriptDialogKind kind_of(WebKitScriptDialogType type) {
    switch (type) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        return ScriptDialogKind::Confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        return ScriptDialogKind::Prompt;
    default:
        return ScriptDialogKind::Alert;
    }
}

// The dialog's words: whose it is, decided from the claim made just before it.
DialogWording wording_of(WebKitWebView* web_view, WebKitScriptDialog* dialog,
                         const std::string& app_name) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    // The page's message of a beforeunload dialog is not shown by browsers (it was abused to
    // frighten users); the question is always the same, and no page text is in it.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        return {app_name, "Leave this page?", "Changes you made may not be saved."};
    const char* raw = webkit_script_dialog_get_message(dialog);
    const std::string_view message = raw ? raw : "";
    std::optional<std::string> origin;
    if (DialogClaims* claims = claims_of(webkit_web_view_get_user_content_manager(web_view)))
        origin = claims->take(kind_of(type), message, DialogClaims::Clock::now());
    BackendHost* host = page_host(web_view);
    const bool own = origin && host && host->is_application_page(*origin + "/");
    return dialog_wording(bounded(raw), origin, own, app_name);
}

gboolean show_script_dialog(WebKitWebView* web_view, WebKitScriptDialog* dialog,
                            const std::string& app_name) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    auto* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(web_view)));
    const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    const DialogWording words = wording_of(web_view, dialog, app_name);
    const std::string& heading = words.heading;
    GtkWidget* box = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        leaving                              ? GTK_MESSAGE_WARNING
        : type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO
                                             : GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", heading.c_str());
    if (!words.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                                 words.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(box), words.title.c_str());
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
        gtk_dialog_add_button(GTK_DIALOG(box), leaving ? "_Stay" : "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), leaving ? "_Leave" : "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        const std::string initial = bounded(webkit_script_dialog_prompt_get_default_text(dialog));
        gtk_editable_set_text(GTK_EDITABLE(entry), initial.c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                       entry);
    }

    auto pending = std::make_shared<PendingDialog>(dialog);
    connect<void, GtkDialog*, int>(box, "response", [pending, entry](GtkDialog* d, int response) {
        // Escape and the close button answer DELETE_EVENT: the same as Cancel.
        const bool ok = response == GTK_RESPONSE_OK;
        pending->answer(ok, entry ? gtk_editable_get_text(GTK_EDITABLE(entry)) : nullptr);
        gtk_window_destroy(GTK_WINDOW(d));
    });
    gtk_window_present(GTK_WINDOW(box));
    if (entry)
        gtk_widget_grab_focus(entry);
    return TRUE;
}

} // namespace

void connect_script_dialogs(WebKitWebView* web_view, std::string app_name) {
    watch_claims(webkit_web_view_get_user_content_manager(web_view));
    connect<gboolean, WebKitWebView*, WebKitScriptDialog*>(
        web_view, "script-dialog",
        [app_name = std::move(app_name)](WebKitWebView* view, WebKitScriptDialog* dialog) {
            return show_script_dialog(view, dialog, app_name);
        },
        // Could not show ours: WebKit's own dialog is better than none.
        [](WebKitWebView*, WebKitScriptDialog*) -> gboolean { return FALSE; });
}

} // namespace velto::kiln::gtk
