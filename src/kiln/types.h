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

} // namespace velto::kiln
