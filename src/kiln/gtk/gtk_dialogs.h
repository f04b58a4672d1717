#pragma once
// The toolkit half of dialogs on GTK 4: message boxes, file choosers and progress windows, for
// the backend's show_message/show_file_chooser/*_progress. Main thread only.

#include "kiln/backend.h"

#include <gtk/gtk.h>

#include <map>
#include <string>

namespace velto::kiln::gtk {

void show_message_box(GtkWindow* parent, const MessageBox& box, MessageDone done);
void show_file_chooser_dialog(GtkWindow* parent, const FileChooser& chooser, FileDone done);

// The open progress windows, by id.
class ProgressWindows {
public:
    ProgressWindows() = default;
    ProgressWindows(const ProgressWindows&) = delete;
    ProgressWindows& operator=(const ProgressWindows&) = delete;
    ~ProgressWindows();

    void open(const std::string& id, const std::string& title, const std::string& heading);
    void set(const std::string& id, std::optional<double> fraction);
    void close(const std::string& id);

private:
    struct Entry {
        GtkWidget* window = nullptr; // one reference of ours
        GtkWidget* bar = nullptr;
    };
    std::map<std::string, Entry> m_open;
};

} // namespace velto::kiln::gtk
