#pragma once
// Small value types shared by the window shell's core, its backends and the plugins. Nothing here
// knows which toolkit draws the window.

#include "base/content_origin.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velto::kiln {

// The private scheme under which the embedded content is served: kiln://localhost/...
using velto::content_origin;
using velto::content_scheme;

// Exit status with which the event loop ends for a restart (the largest signed 32-bit integer).
inline constexpr int restart_exit_code = 2147483647;

// Answer of a navigation hook. Every hook must allow a navigation for the web view to follow it.
enum class NavigationDecision { Allow, Deny };

// One request of the web view to the `kiln` scheme, and the answer of the content provider.
struct ContentRequest {
    std::string uri; // the whole request URI, "kiln://localhost/index.html?x=1"
};

struct ContentResponse {
    int status = 200;
    // In the order they are sent. "Content-Type" is read from here too; without it the backend
    // answers "application/octet-stream".
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Which JavaScript world a script runs in. The page world is the one page scripts share; an
// isolated world (by name) is invisible to page scripts, which is what a trustworthy relay needs.
struct ScriptWorld {
    std::string name; // empty: the page world
    [[nodiscard]] bool is_page() const { return name.empty(); }
};

// A script injected into every page at document start, in every frame.
struct UserScript {
    std::string source;
    ScriptWorld world;
};

// What a window looks like at the moment it is asked. Sizes and positions are logical pixels.
struct WindowState {
    std::string label;
    std::string title;
    // The drawable area, and the whole window with the frame the window manager draws around it
    // (equal to the inner size where the display server does not tell the frame's size).
    int inner_width = 0, inner_height = 0;
    int outer_width = 0, outer_height = 0;
    std::optional<int> x, y; // not known on every platform (Wayland never tells)
    double scale_factor = 1.0;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
};

// A display. Geometry in physical pixels.
struct Monitor {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
    double scale_factor = 1.0;
};

// A rectangle in logical pixels.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A native message box: the heading in bold, the detail under it. Buttons are shown as written
// (no mnemonics); without a cancel label there is one button.
struct MessageBox {
    enum class Level { Info, Warning, Error };
    std::string title; // the dialog window's title
    std::string heading;
    std::string detail; // may be empty
    Level level = Level::Info;
    std::string ok_label = "OK";
    std::optional<std::string> cancel_label;
};
// How a message box was closed. Dismissed: Escape, the window's close button, or the loop ended.
enum class DialogAnswer { Ok, Cancel, Dismissed };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot: "png", "tar.gz"
};

// A native file chooser.
struct FileChooser {
    enum class Mode { Open, OpenFolder, Save };
    Mode mode = Mode::Open;
    std::optional<std::string> title;
    // A folder to start in, or a file: its folder is shown, with the file selected (Open) or its
    // name proposed (Save).
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
    bool multiple = false; // Open only
    bool can_create_directories = true;
};

// ---- page requests beyond navigation ----------------------------------------------------------

// Answer to a page's request for a new window. ChildWindow opens a second window that shares the
// page's web session, so that window.opener, postMessage and window.close() work. OpenOutside:
// the URL belongs to the desktop (the default browser, the mail client), which is given it through
// the answering plugin's open_outside; the page stays. Refuse: nothing opens anywhere.
enum class NewWindowDecision { Refuse, ChildWindow, OpenOutside };

// What a navigation inside a pop-up that it may not show turns into. LikeWindowOpen: whatever
// window.open of the URL would have done (another site to the default browser); for the user's own
// actions and for a pop-up that has no page of its own yet. InPlace: only what the navigation
// hooks hand over themselves (a sign-in page); for a frame of the pop-up's page or a script without
// the user, which must not be able to open the browser again and again.
enum class PopupHandover { LikeWindowOpen, InPlace };

} // namespace velto::kiln
