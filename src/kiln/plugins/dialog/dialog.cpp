/*
 * Runs the page's dialog commands: parsed arguments are translated into the backend's MessageBox
 * or FileChooser, and the page's call is answered from the callback the backend gets. Arguments
 * that do not parse, or an application core that is gone, reject the call before a dialog opens.
 * Open and save share one path and differ in their parser and the `save` flag.
 */
#include "kiln/plugins/dialog/dialog.h"

#include "kiln/app_core.h"
#include "kiln/plugins/dialog/dialog_options.h"

namespace velto::kiln::dialog {

namespace {

MessageBox message_box(const MessageRequest& request, const std::string& product_name) {
    MessageBox box;
    // Only a missing title falls back to the product name; an empty one is kept.
    box.title = request.title.value_or(product_name);
    box.heading = request.message;
    box.level = request.kind == MessageKind::Warning ? MessageBox::Level::Warning
                : request.kind == MessageKind::Error ? MessageBox::Level::Error
                                                     : MessageBox::Level::Info;
    box.ok_label = request.ok_label;
    // A box with the single Ok button gets no cancel label, although the parser always fills one
    // in. YesNo uses the same two slots, with its own labels.
    if (request.buttons != Buttons::Ok)
        box.cancel_label = request.cancel_label;
    return box;
}

FileChooser file_chooser(const FileRequest& request, bool save) {
    FileChooser chooser;
    chooser.mode = save                ? FileChooser::Mode::Save
                   : request.directory ? FileChooser::Mode::OpenFolder
                                       : FileChooser::Mode::Open;
    chooser.title = request.title;
    chooser.default_path = request.default_path;
    for (const auto& filter : request.filters)
        chooser.filters.push_back(FileFilter{filter.name, filter.extensions});
    // Saving yields one path, so `save` overrides both `directory` above and `multiple` here.
    chooser.multiple = !save && request.multiple;
    chooser.can_create_directories = request.can_create_directories;
    return chooser;
}

// Dialogs are modal to the caller's window and answer the page when they close, without
// blocking the event loop.
void show_message(const Invocation& invocation, const nlohmann::json& args, Responder r) {
    auto request = parse_message(args);
    auto core = invocation.app.core();
    if (!request || !core) {
        // Bad arguments are reported first, even when the application has ended too.
        r.reject(request ? "the application has ended" : request.error().message());
        return;
    }
    core->backend().show_message(
        invocation.window_label, message_box(*request, core->settings().identity.product_name),
        [r](DialogAnswer answer) { r.resolve(answer == DialogAnswer::Ok); });
}

void show_file_chooser(const Invocation& invocation, Result<FileRequest> request, bool save,
                       Responder r) {
    auto core = invocation.app.core();
    if (!request || !core) {
        r.reject(request ? "the application has ended" : request.error().message());
        return;
    }
    // Worked out now and captured by value, because the request is local to this call and the
    // callback may outlive it.
    const bool multiple = !save && request->multiple;
    core->backend().show_file_chooser(invocation.window_label, file_chooser(*request, save),
                                      [r, multiple](std::optional<std::vector<std::string>> paths) {
                                          // No paths at all means null in either mode. An empty
                                          // list stays an empty array when several were allowed,
                                          // but becomes null for a single choice, where front()
                                          // needs an element.
                                          if (!paths || (!multiple && paths->empty()))
                                              r.resolve(nullptr);
                                          else if (multiple)
                                              r.resolve(*paths);
                                          else
                                              r.resolve(paths->front());
                                      });
}

} // namespace

Plugin plugin() {
    Plugin p;
    p.name = "dialog";
    p.commands["message"] = show_message;
    p.commands["open"] = [](const Invocation& invocation, const nlohmann::json& args, Responder r) {
        // The parser's result is passed on unchecked; show_file_chooser rejects the call if it
        // holds an error.
        show_file_chooser(invocation, parse_open(args), false, std::move(r));
    };
    p.commands["save"] = [](const Invocation& invocation, const nlohmann::json& args, Responder r) {
        show_file_chooser(invocation, parse_save(args), true, std::move(r));
    };
    p.page_scripts.emplace_back(page_script());
    return p;
}

} // namespace velto::kiln::dialog
