// The `window` and `webview` command sets: read-only queries on the caller's window, plus the
// two toggles the access scope grants. Sizes and positions are answered in physical pixels.
// Handlers run on the main thread and ask the application's backend directly.

#include "kiln/app_core.h"
#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"

#include <cmath>

namespace velto::kiln::commands {

namespace {

// Answers page queries about windows, web views, monitors and the cursor by registering one
// handler per command name in two plugins. Handlers that concern a window first run take_window,
// which fills a Target with the label, a copy of the backend's state, the settings and the backend
// pointer; when it returns false the handler must stop without answering. Simple queries then only
// turn the Target into JSON, while the others go on to call the backend. The handlers keep no
// state between calls, and a Target lives on the stack for one call, so its raw pointers must not
// be stored.
struct Target {
    std::string label;
    WindowState state;
    const WindowSettings* config = nullptr;
    Backend* backend = nullptr;
};

// The window a query is about: the one named by `label`, or the caller's own.
bool take_window(const Invocation& invocation, const nlohmann::json& args, const char* command,
                 Target& out, const Responder& r) {
    std::optional<std::string> label;
    if (!take(args, "label", command, label, r))
        return false;
    // Without a label the query falls back to the window the call came from, so a page can ask
    // about itself without knowing its own name.
    out.label = label.value_or(invocation.window_label);
    auto core = invocation.app.core();
    if (!core) {
        r.reject("the application has ended");
        return false;
    }
    auto state = core->backend().state(out.label);
    if (!state) {
        r.reject(state.error().message());
        return false;
    }
    out.state = *state;
    // May be null for a window that has no settings entry, so readers of config test it first and
    // choose their own default.
    out.config = core->settings().window(out.label);
    out.backend = &core->backend();
    return true;
}

// The backend for commands that name no window; nullptr once the application has ended.
Backend* backend_of(const Invocation& invocation) {
    // Callers must check for null. The monitor commands then answer null or an empty array, while
    // cursor_position rejects.
    auto core = invocation.app.core();
    return core ? &core->backend() : nullptr;
}

void answer_done(const Responder& r, const Result<void>& done) {
    if (done)
        r.resolve(nullptr);
    else
        r.reject(done.error().message());
}

// Rounds to the nearest pixel, with halves going away from zero: 333 at scale 1.5 is 499.5 and
// gives 500, and -3 gives -5. Plain truncation would lose a pixel at fractional scales.
int physical(int logical, double scale) {
    return static_cast<int>(std::lround(logical * scale));
}

nlohmann::json size_json(int width, int height) {
    return {{"width", width}, {"height", height}};
}
nlohmann::json position_json(int x, int y) {
    return {{"x", x}, {"y", y}};
}

// No monitor becomes JSON null. The numbers go out unscaled, unlike window sizes, because the GTK
// backend's describe has already multiplied them by the monitor's scale.
nlohmann::json monitor_json(const std::optional<Monitor>& monitor) {
    if (!monitor)
        return nullptr;
    return {{"name", monitor->name},
            {"size", size_json(monitor->width, monitor->height)},
            {"position", position_json(monitor->x, monitor->y)},
            {"workArea",
             {{"size", size_json(monitor->work_width, monitor->work_height)},
              {"position", position_json(monitor->work_x, monitor->work_y)}}},
            {"scaleFactor", monitor->scale_factor}};
}

using Query = std::function<nlohmann::json(const Target&)>;

// Wraps a function that cannot fail into a handler: take_window deals with the rejections, and the
// answer function runs only on a filled Target. The command name is kept as a bare pointer, so
// pass a string literal or something else that outlives the handler.
CommandHandler query(const char* command, Query answer) {
    return
        [command, answer](const Invocation& invocation, const nlohmann::json& args, Responder r) {
            Target target;
            if (take_window(invocation, args, command, target, r))
                r.resolve(answer(target));
        };
}

// Registering the name with a handler that rejects gives the page a message naming the command.
// The pointer is captured here too, so the same lifetime rule holds as for query.
CommandHandler unsupported(const char* command) {
    return [command](const Invocation&, const nlohmann::json&, Responder r) {
        r.reject(std::string("`") + command + "` is not supported on this platform");
    };
}

} // namespace

Plugin window_commands() {
    Plugin set;
    set.name = "window";
    auto& c = set.commands;

    c["title"] = query("title", [](const Target& t) { return t.state.title; });
    // The state holds logical pixels, so an inner size of 800 by 600 at scale 2 is answered as
    // 1600 by 1200.
    c["inner_size"] = query("inner_size", [](const Target& t) {
        return size_json(physical(t.state.inner_width, t.state.scale_factor),
                         physical(t.state.inner_height, t.state.scale_factor));
    });
    c["outer_size"] = query("outer_size", [](const Target& t) {
        return size_json(physical(t.state.outer_width, t.state.scale_factor),
                         physical(t.state.outer_height, t.state.scale_factor));
    });
    c["scale_factor"] = query("scale_factor", [](const Target& t) { return t.state.scale_factor; });
    c["is_focused"] = query("is_focused", [](const Target& t) { return t.state.focused; });
    c["is_fullscreen"] = query("is_fullscreen", [](const Target& t) { return t.state.fullscreen; });
    c["is_maximized"] = query("is_maximized", [](const Target& t) { return t.state.maximized; });
    c["is_minimized"] = query("is_minimized", [](const Target& t) { return t.state.minimized; });
    c["is_visible"] = query("is_visible", [](const Target& t) { return t.state.visible; });
    c["is_decorated"] = query("is_decorated", [](const Target& t) { return t.state.decorated; });
    c["is_resizable"] = query("is_resizable", [](const Target& t) { return t.state.resizable; });
    // Nothing a page can call changes these after creation, so the configuration answers them.
    c["is_always_on_top"] = query("is_always_on_top", [](const Target& t) {
        return t.config ? t.config->always_on_top : false;
    });
    // Without a settings entry a window counts as closable, maximizable and minimizable, but not
    // as always on top.
    c["is_closable"] =
        query("is_closable", [](const Target& t) { return t.config ? t.config->closable : true; });
    c["is_maximizable"] = query(
        "is_maximizable", [](const Target& t) { return t.config ? t.config->maximizable : true; });
    c["is_minimizable"] = query(
        "is_minimizable", [](const Target& t) { return t.config ? t.config->minimizable : true; });
    // The answer is constant, but query still resolves the label first, so asking about an unknown
    // window is rejected rather than answered with true.
    c["is_enabled"] = query("is_enabled", [](const Target&) { return true; });

    // Written out instead of using query because this answer can fail after the window is found,
    // and a Query function has no way to reject.
    const auto position = [](const char* command) {
        return [command](const Invocation& invocation, const nlohmann::json& args, Responder r) {
            Target t;
            if (!take_window(invocation, args, command, t, r))
                return;
            // The coordinates are optional: the GTK backend sets them only on X11. Rejecting keeps
            // a page from taking an unknown position for the screen's corner.
            if (!t.state.x || !t.state.y) {
                r.reject("the window's position is not available on this display server");
                return;
            }
            r.resolve(position_json(physical(*t.state.x, t.state.scale_factor),
                                    physical(*t.state.y, t.state.scale_factor)));
        };
    };
    c["inner_position"] = position("inner_position");
    c["outer_position"] = position("outer_position");

    // The theme belongs to the whole backend, yet the label is still checked, so a bad one is
    // rejected here as in the other window queries.
    c["theme"] = [](const Invocation& invocation, const nlohmann::json& args, Responder r) {
        Target t;
        if (take_window(invocation, args, "theme", t, r))
            r.resolve(t.backend->theme());
    };
    c["current_monitor"] = [](const Invocation& invocation, const nlohmann::json& args,
                              Responder r) {
        Target t;
        if (!take_window(invocation, args, "current_monitor", t, r))
            return;
        auto monitor = t.backend->current_monitor(t.label);
        if (monitor)
            r.resolve(monitor_json(*monitor));
        else
            r.reject(monitor.error().message());
    };
    // Resolves with null both when the backend knows no primary monitor and when the application
    // has ended; it never rejects.
    c["primary_monitor"] = [](const Invocation& invocation, const nlohmann::json&, Responder r) {
        auto* backend = backend_of(invocation);
        r.resolve(monitor_json(backend ? backend->primary_monitor() : std::nullopt));
    };
    c["available_monitors"] = [](const Invocation& invocation, const nlohmann::json&, Responder r) {
        auto out = nlohmann::json::array();
        if (auto* backend = backend_of(invocation)) {
            for (const auto& monitor : backend->monitors())
                out.push_back(monitor_json(monitor));
        }
        r.resolve(std::move(out));
    };
    c["monitor_from_point"] = [](const Invocation& invocation, const nlohmann::json& args,
                                 Responder r) {
        double x = 0, y = 0;
        if (!take(args, "x", "monitor_from_point", x, r) ||
            !take(args, "y", "monitor_from_point", y, r))
            return;
        std::optional<Monitor> found;
        if (auto* backend = backend_of(invocation)) {
            for (const auto& m : backend->monitors()) {
                // Left and top edges belong to a monitor, right and bottom edges do not. With two
                // monitors 1920 wide side by side, x = 1920 fails the first test (1920 < 0 + 1920)
                // and matches the second, so a shared edge has one owner. Where monitors overlap,
                // the first in the backend's list wins. The point must be in physical pixels, as
                // the monitor fields are.
                if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) {
                    found = m;
                    break;
                }
            }
        }
        r.resolve(monitor_json(found));
    };
    // The position goes out as the backend gives it, with no scaling; the GTK backend reads it in
    // X11 root window pixels. An ended application leads to the same rejection as a display that
    // cannot tell.
    c["cursor_position"] = [](const Invocation& invocation, const nlohmann::json&, Responder r) {
        auto* backend = backend_of(invocation);
        auto position = backend ? backend->cursor_position() : std::nullopt;
        if (!position) {
            r.reject("the cursor position is not available on this display server");
            return;
        }
        r.resolve({{"x", position->first}, {"y", position->second}});
    };
    c["get_all_windows"] = [](const Invocation& invocation, const nlohmann::json&, Responder r) {
        auto core = invocation.app.core();
        // The empty case names json::array() because a default json value is null, and a page that
        // walks the list would fail on that.
        r.resolve(core ? nlohmann::json(core->window_labels()) : nlohmann::json::array());
    };
    c["internal_toggle_maximize"] = [](const Invocation& invocation, const nlohmann::json& args,
                                       Responder r) {
        Target t;
        if (!take_window(invocation, args, "internal_toggle_maximize", t, r))
            return;
        // As a title-bar double click would: only a window that may be resized and maximised.
        if (!t.state.resizable || (t.config && !t.config->maximizable)) {
            // A window that may not be maximized resolves with null just like a completed toggle,
            // so the page cannot tell the two apart. A window without a settings entry is held
            // back only by its resizable flag.
            r.resolve(nullptr);
            return;
        }
        answer_done(r, t.backend->toggle_maximize(t.label));
    };
    c["activity_name"] = unsupported("activity_name");
    c["scene_identifier"] = unsupported("scene_identifier");
    return set;
}

Plugin webview_commands() {
    Plugin set;
    set.name = "webview";
    auto& c = set.commands;
    c["get_all_webviews"] = [](const Invocation& invocation, const nlohmann::json&, Responder r) {
        // One web view per window, labelled like it.
        auto core = invocation.app.core();
        r.resolve(core ? nlohmann::json(core->window_labels()) : nlohmann::json::array());
    };
    // Makes both web view queries from one backend call; want_size, fixed at registration, picks
    // which half of the rectangle is answered.
    const auto bounds = [](const char* command, bool want_size) {
        return [command, want_size](const Invocation& invocation, const nlohmann::json& args,
                                    Responder r) {
            Target t;
            if (!take_window(invocation, args, command, t, r))
                return;
            auto rect = t.backend->webview_bounds(t.label);
            if (!rect) {
                r.reject(rect.error().message());
                return;
            }
            // The GTK backend gives the rectangle in logical pixels relative to the window, so the
            // window's own scale converts it: a view 37 below the top at scale 2 is answered with
            // y = 74.
            const double s = t.state.scale_factor;
            r.resolve(want_size ? size_json(physical(rect->width, s), physical(rect->height, s))
                                : position_json(physical(rect->x, s), physical(rect->y, s)));
        };
    };
    c["webview_position"] = bounds("webview_position", false);
    c["webview_size"] = bounds("webview_size", true);
    c["internal_toggle_devtools"] = [](const Invocation& invocation, const nlohmann::json& args,
                                       Responder r) {
        Target t;
        if (!take_window(invocation, args, "internal_toggle_devtools", t, r))
            return;
        // Here a missing settings entry means refusal, the opposite of the default in
        // internal_toggle_maximize: the tools open only where the configuration turns them on.
        if (!t.config || !t.config->devtools) {
            r.reject("the developer tools are not enabled for this window");
            return;
        }
        answer_done(r, t.backend->toggle_devtools(t.label));
    };
    return set;
}

} // namespace velto::kiln::commands
