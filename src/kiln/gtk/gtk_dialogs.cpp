/*
 * Puts message boxes, file choosers and progress windows on screen with GTK. The two dialogs are
 * built from the caller's request and handed to run_dialog, which presents them and returns
 * without waiting; the answer comes later through the caller's callback. There the response code,
 * and for a file chooser the selection, is turned into an answer before the dialog is destroyed,
 * and a guard object keeps the callback from running twice or being forgotten. Progress windows
 * give no answer: they are opened, updated and closed by id, and the ids still open are torn down
 * with their owner.
 */
#include "kiln/gtk/gtk_dialogs.h"

#include "kiln/gtk/signal.h"

#include <memory>

namespace velto::kiln::gtk {

namespace {

// Button labels are mnemonic text in GTK: an "_" in the given text must show as itself.
std::string literal_label(std::string_view text) {
    // Doubles the underscore, which is how GTK escapes a mnemonic mark: "save_as" becomes
    // "save__as" and shows as "save_as", with no letter underlined.
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

// Holds the answer for as long as the dialog lives: a dialog destroyed without a response (its
// parent closed under it, the loop ended) answers with `unanswered`.
template<typename Answer> class AnswerOnce {
public:
    AnswerOnce(std::function<void(Answer)> done, Answer unanswered)
        : m_done(std::move(done)), m_unanswered(std::move(unanswered)) {}
    // After a response this does nothing, since answer() has already emptied m_done.
    ~AnswerOnce() { answer(std::move(m_unanswered)); }
    void answer(Answer value) {
        // m_done is emptied before it is called, so a callback that leads back here, or the
        // destructor later, finds nothing to call. An empty callback from the caller is passed
        // over in the same way.
        if (auto done = std::exchange(m_done, nullptr))
            done(std::move(value));
    }

private:
    std::function<void(Answer)> m_done;
    Answer m_unanswered;
};

// Connects the dialog's response, which answers once through `read` and destroys the dialog.
template<typename Answer>
void run_dialog(GtkWidget* dialog, std::function<void(Answer)> done, Answer unanswered,
                std::function<Answer(GtkWidget*, int)> read) {
    // Once this function returns, the signal handler holds the slot, so the slot's lifetime
    // follows the handler's and its destructor can give the unanswered value.
    auto slot = std::make_shared<AnswerOnce<Answer>>(std::move(done), std::move(unanswered));
    connect<void, GtkDialog*, int>(dialog, "response",
                                   [slot, read = std::move(read)](GtkDialog* d, int response) {
                                       // The answer is read first because a file chooser's
                                       // selection comes from the live widget. By the time the
                                       // dialog is destroyed the slot is spent, so the destruction
                                       // does not answer again.
                                       slot->answer(read(GTK_WIDGET(d), response));
                                       gtk_window_destroy(GTK_WINDOW(d));
                                   });
    gtk_window_present(GTK_WINDOW(dialog));
}

std::optional<std::string> local_path(GFile* file) {
    // GIO gives no path for a file that has no local one, such as some remote locations; that
    // becomes nullopt. A path it does give is a new string, freed below once copied.
    char* path = file ? g_file_get_path(file) : nullptr;
    if (!path)
        return std::nullopt;
    std::string out(path);
    g_free(path);
    return out;
}

} // namespace

void show_message_box(GtkWindow* parent, const MessageBox& box, MessageDone done) {
    const GtkMessageType type = box.level == MessageBox::Level::Warning ? GTK_MESSAGE_WARNING
                                : box.level == MessageBox::Level::Error ? GTK_MESSAGE_ERROR
                                                                        : GTK_MESSAGE_INFO;
    // "%s": the text is shown as it stands, never read as a format or as markup.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", box.heading.c_str());
    if (!box.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 box.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    // Without a cancel label there is only the OK button, and the box can then end only as Ok or
    // Dismissed.
    if (box.cancel_label)
        gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(*box.cancel_label).c_str(),
                              GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(box.ok_label).c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Escape answers GTK_RESPONSE_DELETE_EVENT: dismissed, not affirmative.
    run_dialog<DialogAnswer>(dialog, std::move(done), DialogAnswer::Dismissed,
                             [](GtkWidget*, int response) {
                                 return response == GTK_RESPONSE_OK       ? DialogAnswer::Ok
                                        : response == GTK_RESPONSE_CANCEL ? DialogAnswer::Cancel
                                                                          : DialogAnswer::Dismissed;
                             });
}

// Answers nullopt for anything but acceptance, otherwise the chosen local paths.
void show_file_chooser_dialog(GtkWindow* parent, const FileChooser& request, FileDone done) {
    using Mode = FileChooser::Mode;
    const bool save = request.mode == Mode::Save;
    const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.mode == Mode::OpenFolder
                                            ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    // These underscores are meant as mnemonics, so the labels do not go through literal_label.
    const char* accept = save ? "_Save" : request.mode == Mode::OpenFolder ? "_Select" : "_Open";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request.title ? request.title->c_str() : nullptr, parent, action, "_Cancel",
        GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // A save names a single file, so a request for several is ignored in that mode.
    const bool multiple = !save && request.multiple;
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_create_folders(chooser, request.can_create_directories);
    for (const auto& filter : request.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        // GTK takes a suffix without its dot ("csv", not ".csv") and matches it regardless of
        // case.
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_suffix(gtk_filter, extension.c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);
        // The chooser keeps its own reference to the filter.
        g_object_unref(gtk_filter);
    }
    if (request.default_path && !request.default_path->empty()) {
        GFile* file = g_file_new_for_path(request.default_path->c_str());
        // A path that does not exist is not a directory either, so it takes the branch below.
        // Saving with "/home/u/report.csv" opens /home/u with "report.csv" filled in as the name;
        // an open mode selects the file itself instead. An existing directory is simply opened.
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
    using Paths = std::optional<std::vector<std::string>>;
    run_dialog<Paths>(dialog, std::move(done), std::nullopt, [](GtkWidget* widget, int response) {
        if (response != GTK_RESPONSE_ACCEPT)
            return Paths();
        std::vector<std::string> paths;
        GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(widget));
        for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
            // The list model hands out a new reference for each item, released at the end of the
            // pass.
            auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
            // A file without a local path is left out, so an accepted dialog may answer with fewer
            // paths than were chosen, even an empty list, which is still distinct from nullopt.
            if (auto path = local_path(file))
                paths.push_back(*path);
            g_object_unref(file);
        }
        g_object_unref(files);
        return Paths(std::move(paths));
    });
}

ProgressWindows::~ProgressWindows() {
    for (auto& [id, entry] : m_open) {
        gtk_window_destroy(GTK_WINDOW(entry.window));
        g_object_unref(entry.window);
    }
}

void ProgressWindows::open(const std::string& id, const std::string& title,
                           const std::string& heading) {
    // An id already open keeps its window, title and heading; the new ones are ignored.
    if (m_open.contains(id))
        return;
    Entry entry;
    entry.window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(entry.window), title.c_str());
    // 360 wide, with -1 leaving the height to the content.
    gtk_window_set_default_size(GTK_WINDOW(entry.window), 360, -1);
    gtk_window_set_resizable(GTK_WINDOW(entry.window), FALSE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_box_append(GTK_BOX(box), gtk_label_new(heading.c_str()));
    entry.bar = gtk_progress_bar_new();
    gtk_box_append(GTK_BOX(box), entry.bar);
    gtk_window_set_child(GTK_WINDOW(entry.window), box);
    // GTK drops its own reference when a toplevel is destroyed. Ours keeps the window pointer
    // valid until close() or the destructor, which both destroy the window and then release it.
    g_object_ref(entry.window);
    gtk_window_present(GTK_WINDOW(entry.window));
    m_open.emplace(id, entry);
}

// Without a fraction the length of the work is unknown, and each call moves the bar's block by one
// step, so the caller must keep calling for it to move. An id that is not open is ignored.
void ProgressWindows::set(const std::string& id, std::optional<double> fraction) {
    auto it = m_open.find(id);
    if (it == m_open.end())
        return;
    auto* bar = GTK_PROGRESS_BAR(it->second.bar);
    if (fraction)
        gtk_progress_bar_set_fraction(bar, *fraction);
    else
        gtk_progress_bar_pulse(bar);
}

void ProgressWindows::close(const std::string& id) {
    // The entry leaves the map before its window is destroyed, so the id counts as closed from
    // here on and can be opened again. Closing an unknown id does nothing.
    auto node = m_open.extract(id);
    if (node.empty())
        return;
    gtk_window_destroy(GTK_WINDOW(node.mapped().window));
    g_object_unref(node.mapped().window);
}

} // namespace velto::kiln::gtk
