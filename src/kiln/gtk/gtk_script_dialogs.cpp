// alert, confirm, prompt and beforeunload as native modal dialogs. WebKit would otherwise draw its
// own dialog titled "JavaScript - <URL>"; here the title is the application's name, and the page
// waits for the user's answer as it would in a browser.

#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"

#include <memory>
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

gboolean show_script_dialog(WebKitWebView* web_view, WebKitScriptDialog* dialog,
                            const std::string& app_name) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    auto* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(web_view)));
    const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    // The page's message of a beforeunload dialog is not shown by browsers (it was abused to
    // frighten users); the question is always the same.
    const std::string heading =
        leaving ? "Leave this page?" : bounded(webkit_script_dialog_get_message(dialog));
    GtkWidget* box = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        leaving                              ? GTK_MESSAGE_WARNING
        : type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO
                                             : GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", heading.c_str());
    if (leaving)
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                                 "Changes you made may not be saved.");
    gtk_window_set_title(GTK_WINDOW(box), app_name.c_str());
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
    connect<gboolean, WebKitWebView*, WebKitScriptDialog*>(
        web_view, "script-dialog",
        [app_name = std::move(app_name)](WebKitWebView* view, WebKitScriptDialog* dialog) {
            return show_script_dialog(view, dialog, app_name);
        },
        // Could not show ours: WebKit's own dialog is better than none.
        [](WebKitWebView*, WebKitScriptDialog*) -> gboolean { return FALSE; });
}

} // namespace velto::kiln::gtk
