#pragma once
// The URL opener service: a kiln plugin named "opener".
//
// Pages reach it through "plugin:opener|open_url" and "plugin:opener|reveal_item_in_dir" (after
// the bridge's access check), and its link-click script sends new-window links there. The program
// reaches it through AppHandle::state<Opener>() to hand a URL to the default browser (the
// navigation policy does so for identity-provider pages).
//
// Every URL is checked against the opener's scope (check_open_url) and only its serialised form is
// handed to the system, on the main thread, without waiting for the browser: the request returns
// as soon as the system has it. No shell is involved anywhere.

#include "base/error.h"
#include "kiln/app_handle.h"
#include "kiln/plugin.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velto::kiln::opener {

using Done = std::function<void(Result<void>)>;

// How the opener reaches the desktop. Called on the main thread; each returns at once and calls
// `done` (which may be empty) on the main thread when the system has answered.
struct SystemOpener {
    // The default handler for the URI's scheme opens it.
    std::function<void(const std::string& uri, Done done)> launch_default;
    // The file manager shows the item at this absolute path, selected in its folder.
    std::function<void(const std::string& path, Done done)> show_item;
};

// GIO's default-handler launch, and the file manager's D-Bus interface
// (org.freedesktop.FileManager1.ShowItems) falling back to the containing folder's default
// handler.
[[nodiscard]] SystemOpener gio_system_opener();

// The plugin's state. Thread-safe: any thread may call it; the system calls happen on the main
// thread.
class Opener {
public:
    Opener(AppHandle app, SystemOpener system);

    // Checks the URL and hands its serialisation to the default handler. Answers once handed
    // over; the launch itself is not awaited, and its failure is not reported to the caller but
    // logged as a warning (the URL's scheme and host only) and told to the user by a notice in
    // `window` (the window whose page or navigation asked; see notify_failed_launch).
    Result<void> open_url(std::string_view url, std::optional<std::string> window = {}) const;

    // The program's own hand-over to the default browser: the same check; a refusal is logged as
    // a warning (scheme and host only) and goes no further, a failed launch as for open_url.
    void open_in_browser(std::string_view url, std::optional<std::string> window = {}) const;

    // Shows the item in the file manager; `done` runs on the main thread.
    void reveal_item_in_dir(std::string_view path, Done done) const;

private:
    // A launch that the desktop could not carry out (no browser installed) would otherwise be a
    // click that did nothing: a short notice in the window says so. One at a time: while one is
    // shown, further failures (a page that keeps trying) show nothing more. Main thread.
    struct NoticeGate;
    static void notify_failed_launch(const AppHandle& app, NoticeGate& gate, const std::string& uri,
                                     const std::optional<std::string>& window);

    AppHandle m_app;
    SystemOpener m_system;
    std::shared_ptr<NoticeGate> m_notices;
};

// The notice's text for a URL the desktop could not open: "No web browser could be started to
// open example.com." for a web address, the scheme's own wording otherwise.
[[nodiscard]] std::string failed_launch_notice(std::string_view uri);

inline constexpr const char* plugin_name = "opener";

// The registration: name "opener", the two commands, the link-click page script. Its initialiser
// stores the Opener state in the application.
[[nodiscard]] Plugin plugin(SystemOpener system = gio_system_opener());

} // namespace velto::kiln::opener
