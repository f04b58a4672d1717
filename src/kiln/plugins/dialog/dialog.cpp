#include "kiln/plugins/dialog/dialog.h"

#include "config/config.h"
#include "kiln/gtk/bridge_platform.h"
#include "kiln/plugins/dialog/dialog_options.h"

#include <gtk/gtk.h>

namespace velto::kiln::dialog {

namespace {

// Button labels are mnemonic text in GTK: a page's "_" must show as itself.
std::string literal_label(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

// Owns the page's answer slot for as long as the dialog lives. If the dialog goes away without a
// response (its window was closed under it), the page hears the negative answer.
struct Pending {
    Responder responder;
    std::function<nlohmann::json(GtkWidget*, int)> answer;
};

void delete_pending(gpointer data, GClosure*) {
    auto* pending = static_cast<Pending*>(data);
    pending->responder.resolve(nullptr);
    delete pending;
}

void response_cb(GtkDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    try {
        pending->responder.resolve(pending->answer(GTK_WIDGET(dialog), response));
    } catch (...) {
        pending->responder.reject("the dialog failed");
    }
    gtk_window_destroy(GTK_WINDOW(dialog));
}

void run_dialog(GtkWidget* dialog, Responder responder,
                std::function<nlohmann::json(GtkWidget*, int)> answer) {
    g_signal_connect_data(dialog, "response", G_CALLBACK(response_cb),
                          new Pending{std::move(responder), std::move(answer)}, delete_pending,
                          GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

void show_message(const Invocation& invocation, const nlohmann::json& args, Responder r) {
    auto request = parse_message(args);
    if (!request) {
        r.reject(request.error().message());
        return;
    }
    const GtkMessageType type = request->kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                : request->kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                                      : GTK_MESSAGE_INFO;
    GtkWindow* parent = gtk::find_window(invocation.window_label);
    // "%s": the page's text is shown as it stands, never read as a format or as markup.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", request->message.c_str());
    const auto title = request->title.value_or(config::Config::get().product_name);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (request->buttons != Buttons::Ok)
        gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(request->cancel_label).c_str(),
                              GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(request->ok_label).c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Escape answers GTK_RESPONSE_DELETE_EVENT: like Cancel, not affirmative.
    run_dialog(dialog, std::move(r), [](GtkWidget*, int response) {
        return nlohmann::json(response == GTK_RESPONSE_OK);
    });
}

std::optional<std::string> local_path(GFile* file) {
    char* path = file ? g_file_get_path(file) : nullptr;
    if (!path)
        return std::nullopt;
    std::string out(path);
    g_free(path);
    return out;
}

void show_file_dialog(const Invocation& invocation, const FileRequest& request, bool save,
                      Responder r) {
    const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = save ? "_Save" : request.directory ? "_Select" : "_Open";
    GtkWindow* parent = gtk::find_window(invocation.window_label);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request.title ? request.title->c_str() : nullptr, parent, action, "_Cancel",
        GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, !save && request.multiple);
    gtk_file_chooser_set_create_folders(chooser, request.can_create_directories);
    for (const auto& filter : request.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_suffix(gtk_filter, extension.c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);
        g_object_unref(gtk_filter);
    }
    if (request.default_path && !request.default_path->empty()) {
        GFile* file = g_file_new_for_path(request.default_path->c_str());
        if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) ==
            G_FILE_TYPE_DIRECTORY) {
            gtk_file_chooser_set_current_folder(chooser, file, nullptr);
        } else if (GFile* folder = g_file_get_parent(file)) {
            gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
            g_object_unref(folder);
            if (save) {
                char* name = g_file_get_basename(file);
                gtk_file_chooser_set_current_name(chooser, name);
                g_free(name);
            } else {
                gtk_file_chooser_set_file(chooser, file, nullptr);
            }
        }
        g_object_unref(file);
    }
    const bool multiple = !save && request.multiple;
    run_dialog(dialog, std::move(r), [multiple](GtkWidget* widget, int response) {
        if (response != GTK_RESPONSE_ACCEPT)
            return nlohmann::json(nullptr);
        auto* chooser = GTK_FILE_CHOOSER(widget);
        if (multiple) {
            auto paths = nlohmann::json::array();
            GListModel* files = gtk_file_chooser_get_files(chooser);
            for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
                if (auto path = local_path(file))
                    paths.push_back(*path);
                g_object_unref(file);
            }
            g_object_unref(files);
            return paths;
        }
        GFile* file = gtk_file_chooser_get_file(chooser);
        auto path = local_path(file);
        if (file)
            g_object_unref(file);
        return path ? nlohmann::json(*path) : nlohmann::json(nullptr);
    });
}

} // namespace

Plugin plugin() {
    Plugin p;
    p.name = "dialog";
    p.commands["message"] = show_message;
    p.commands["open"] = [](const Invocation& invocation, const nlohmann::json& args, Responder r) {
        auto request = parse_open(args);
        if (!request)
            r.reject(request.error().message());
        else
            show_file_dialog(invocation, *request, false, std::move(r));
    };
    p.commands["save"] = [](const Invocation& invocation, const nlohmann::json& args, Responder r) {
        auto request = parse_save(args);
        if (!request)
            r.reject(request.error().message());
        else
            show_file_dialog(invocation, *request, true, std::move(r));
    };
    p.page_scripts.emplace_back(page_script());
    return p;
}

} // namespace velto::kiln::dialog
