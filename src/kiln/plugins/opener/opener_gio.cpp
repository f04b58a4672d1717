// The desktop side of the opener on GLib/GIO (no GTK): launches go through the default handler
// registered for the URI's scheme, which GIO starts from its desktop entry with an argument vector,
// never through a shell.

#include "kiln/plugins/opener/opener.h"

#include "base/log.h"
#include "kiln/launch_context.h"

#include <gio/gio.h>

#include <memory>

namespace velto::kiln::opener {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// unique_ptr skips its deleter for null, so a GIO call that returned nothing needs no extra test
// before cleanup.
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
// Takes over one reference, so it may wrap only pointers whose reference belongs to the caller.
template<typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Takes ownership of `raw` in both outcomes. A failure that came without an error object still
// gets a text.
Result<void> result_of(gboolean ok, GError* raw) {
    ErrorPtr error(raw);
    if (ok)
        return {};
    return make_error(ErrorKind::Io, error ? error->message : "failed");
}

// An exception must not cross back into GLib's C frames.
void finish(const Done& done, Result<void> result) noexcept {
    if (!done)
        return;
    // The function is noexcept, so an exception that got past this block would end the program.
    try {
        done(std::move(result));
    } catch (...) {
        log::debug_caught("opener", "the launch's completion");
    }
}

// GIO delivers the answer through the main context of the calling thread, which is why this must
// start on the main thread.
void launch_default(const std::string& uri, Done done) {
    // The C callback carries a single raw pointer, so the completion moves to the heap; the
    // callback puts it back under a unique_ptr, which frees it on every path.
    auto* pending = new Done(std::move(done));
    ObjectPtr<GAppLaunchContext> context(launch_context_for_children());
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), context.get(), nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            const gboolean ok = g_app_info_launch_default_for_uri_finish(res, &error);
            finish(*done, result_of(ok, error));
        },
        pending);
}

// Travels through both asynchronous steps, the bus connection and the ShowItems call. Each
// callback takes ownership on entry and either passes it on or lets it be freed.
struct Reveal {
    std::string path;
    Done done;
};

// The file manager could not be asked: open the containing folder instead.
void open_containing_folder(std::unique_ptr<Reveal> reveal) {
    ObjectPtr<GFile> file(g_file_new_for_path(reveal->path.c_str()));
    ObjectPtr<GFile> parent(g_file_get_parent(file.get()));
    // The root folder has no parent and is opened itself.
    GFile* folder = parent ? parent.get() : file.get();
    std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(folder), &g_free);
    // `done` now reports how the folder's launch went, not the failed request to the file manager.
    launch_default(uri.get(), std::move(reveal->done));
}

void show_item(const std::string& path, Done done) {
    auto* reveal = new Reveal{path, std::move(done)};
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
            std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
            ObjectPtr<GDBusConnection> bus(g_bus_get_finish(res, nullptr));
            if (!bus) {
                open_containing_folder(std::move(reveal));
                return;
            }
            ObjectPtr<GFile> file(g_file_new_for_path(reveal->path.c_str()));
            std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), &g_free);
            // The "^as" format reads a C array up to its null entry.
            const char* uris[] = {uri.get(), nullptr};
            // The call has 5000 ms to be answered. Ownership of `reveal` is released to the next
            // callback.
            g_dbus_connection_call(
                bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                [](GObject* source, GAsyncResult* res, gpointer data) {
                    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
                    GVariant* answer =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
                    // A missing file manager service, an error reply and a timeout all arrive as
                    // null and take the same fallback.
                    if (!answer) {
                        open_containing_folder(std::move(reveal));
                        return;
                    }
                    // Only the arrival of a reply matters; its content is not read.
                    g_variant_unref(answer);
                    finish(reveal->done, {});
                },
                reveal.release());
        },
        reveal);
}

} // namespace

SystemOpener gio_system_opener() {
    return SystemOpener{launch_default, show_item};
}

} // namespace velto::kiln::opener
