/*
 * Checks for an update, asks the user, then downloads, installs and restarts. start_update_flow
 * runs the sequence on a worker and posts the GTK work to the main thread through run_on_main,
 * waiting on futures for the user's answer and for the progress window to close. It must therefore
 * not run on the main thread, whose loop has to deliver that answer. Errors in the steps before
 * the user agrees end the flow quietly; a later one brings up a notice.
 */
#include "lib/update_flow.h"

#include "update_service/updater.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace velto::app {

namespace {

// The prompt: informational, "OK" (default) then "Cancel", no parent window. Escape closes it
// with GTK_RESPONSE_DELETE_EVENT, which counts as Cancel like any answer but OK.
void show_prompt(const std::string& text, std::shared_ptr<std::promise<bool>> answer) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", "Update available");
    // The text can hold release notes, so it goes in as an argument to "%s"; a percent sign in it
    // is then not read as a format.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), "Update available");
    // A signal handler receives only a raw pointer, so the shared_ptr itself is put on the heap.
    // The connection owns it, and the notify function below deletes it.
    auto* slot = new std::shared_ptr<std::promise<bool>>(std::move(answer));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            auto* promise = static_cast<std::shared_ptr<std::promise<bool>>*>(data);
            // A promise takes one value and throws on a second. The reset marks it as answered,
            // both for another response and for the notify function.
            if (*promise) {
                (*promise)->set_value(response == GTK_RESPONSE_OK);
                promise->reset();
            }
            gtk_window_destroy(GTK_WINDOW(d));
        }),
        slot,
        +[](gpointer data, GClosure*) {
            // The value has to be set explicitly: start_update_flow holds its own reference to the
            // promise, so deleting this one would not break it, and the worker would keep waiting.
            auto* promise = static_cast<std::shared_ptr<std::promise<bool>>*>(data);
            // Destroyed without an answer (the loop is ending): that is Cancel too.
            if (*promise)
                (*promise)->set_value(false);
            delete promise;
        },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

// A small window with a progress bar while the package downloads. Lives on the main thread;
// the worker only posts updates to it.
class ProgressWindow {
public:
    // The callback captures `this` and may run after the constructor has returned, so close() has
    // to be called before the object goes. The version is captured by value for the same reason.
    ProgressWindow(kiln::AppHandle app, std::string version) : m_app(std::move(app)) {
        m_app.run_on_main([this, version] {
            m_window = gtk_window_new();
            gtk_window_set_title(GTK_WINDOW(m_window), "Updating Velto Desktop");
            gtk_window_set_default_size(GTK_WINDOW(m_window), 360, -1);
            gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
            gtk_widget_set_margin_start(box, 18);
            gtk_widget_set_margin_end(box, 18);
            gtk_widget_set_margin_top(box, 18);
            gtk_widget_set_margin_bottom(box, 18);
            std::string label = "Downloading Velto Desktop " + version + "\u2026";
            gtk_box_append(GTK_BOX(box), gtk_label_new(label.c_str()));
            m_bar = gtk_progress_bar_new();
            gtk_box_append(GTK_BOX(box), m_bar);
            gtk_window_set_child(GTK_WINDOW(m_window), box);
            // This reference belongs to m_window and is given back in close(); GTK drops its own
            // when the window is destroyed.
            g_object_ref(m_window);
            gtk_window_present(GTK_WINDOW(m_window));
        });
    }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Posts at most one update per whole percent, or a pulse when the size is unknown.
    void advance(size_t n, std::optional<std::uint64_t> total) {
        m_received += n;
        // With 512 of 2048 bytes received this is 25. An absent or zero total gives -1, which also
        // avoids dividing by zero.
        int percent = total && *total > 0 ? int(100 * m_received / *total) : -1;
        // Only real percentages are filtered; with -1 each call goes on to post a pulse.
        if (percent >= 0 && percent == m_last_percent)
            return;
        m_last_percent = percent;
        m_app.run_on_main([this, percent] {
            if (!m_bar)
                return;
            if (percent < 0)
                gtk_progress_bar_pulse(GTK_PROGRESS_BAR(m_bar));
            else
                gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_bar), percent / 100.0);
        });
    }

    // Closes the window; waits until the main thread has done so, because posted updates
    // refer to this object.
    void close() {
        // Shared between the worker and the callback, so the promise still exists while set_value
        // finishes, even if the worker has already woken and returned.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        // If the callback could not be posted, nobody would fulfil the promise, so waiting would
        // never end.
        if (!m_app.run_on_main([this, done] {
                if (m_window) {
                    gtk_window_destroy(GTK_WINDOW(m_window));
                    g_object_unref(m_window);
                }
                m_window = nullptr;
                m_bar = nullptr;
                done->set_value();
            }))
            return;
        // No advance() may follow, as its callback would point to an object about to be destroyed.
        future.wait();
    }

private:
    kiln::AppHandle m_app;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_bar = nullptr;
    std::uint64_t m_received = 0;
    // No computed percentage has this value, so the first update is posted even at 0 %.
    int m_last_percent = -2;
};

void show_failure_notice(const kiln::AppHandle& app, const std::string& version) {
    // The version is copied into the callback because the worker does not wait for this notice and
    // may have left the flow before it is shown.
    app.run_on_main([version] {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                                   GTK_BUTTONS_OK, "%s", "Update failed");
        std::string text = "Velto Desktop " + version +
                           " could not be installed. The current version keeps running.";
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Update failed");
        // The signal's first argument is the dialog itself, so gtk_window_destroy serves directly
        // as the handler and any response closes the notice.
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_window_destroy), nullptr);
        gtk_window_present(GTK_WINDOW(dialog));
    });
}

} // namespace

std::string update_prompt_text(const update::UpdateOffer& offer) {
    const std::string version = offer.version.to_string();
    if (offer.notes && !offer.notes->empty())
        return "Velto Desktop " + version + " is available.\n\n" + *offer.notes +
               "\n\nDownload and install now?";
    return "Velto Desktop " + version + " is available. Download and install now?";
}

void start_update_flow(kiln::AppHandle app) {
    auto updater = update::Updater::build(update::UpdaterConfig::from_configuration());
    if (!updater)
        return;
    auto offer = updater->check();
    // Two cases end here: the check failed, or it succeeded without an offer.
    if (!offer || !*offer)
        return;
    // Refers into `offer`, which has to stay alive through the download and the installation.
    const update::UpdateOffer& update = **offer;

    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    // The closure is mutable so that it can move its own copy of `answer` into the prompt.
    if (!app.run_on_main([text = update_prompt_text(update), answer]() mutable {
            show_prompt(text, std::move(answer));
        }))
        return;
    // Blocks until the user responds or the dialog is destroyed, which yields false.
    if (!future.get())
        return;

    const std::string version = update.version.to_string();
    bool installed = false;
    {
        ProgressWindow progress(app, version);
        auto package = update::download(
            update,
            [&](size_t n, std::optional<std::uint64_t> total) { progress.advance(n, total); }, {});
        // Installation is attempted only with a downloaded package; a failure of either step leads
        // to the same notice.
        installed = package && update::install(update, *package);
        // Has to come before the end of this scope: ProgressWindow has no destructor that would
        // close the window or wait for the posted callbacks.
        progress.close();
    }
    if (!installed) {
        show_failure_notice(app, version);
        return;
    }
    app.restart();
}

} // namespace velto::app
