// The `tray` command set.

#include "kiln/plugins/tray/tray_plugin.h"

#include "kiln/app_core.h"
#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"
#include "kiln/plugins/image/image.h"
#include "kiln/plugins/menu/menu_tree.h"
#include "kiln/resource_table.h"

#include <chrono>
#include <limits>
#include <map>

namespace velto::kiln::tray {

namespace {

using commands::invalid_arg;
using commands::take;
using nlohmann::json;

// Two clicks closer than this are also a double click (GTK's default double-click time): tray
// hosts report single activations only.
constexpr auto kDoubleClick = std::chrono::milliseconds(400);
// Ids, titles and tooltips longer than this are refused rather than sent to the tray host.
constexpr std::size_t kMaxText = 4096;

// One icon: a resource of the document that made it. Dropping it removes the icon.
struct TrayIcon {
    std::string id;
    std::string document;
    // The window of the page that made the icon, which its primary click brings forward unless
    // the page said otherwise (showWindowOnClick: false).
    AppHandle app;
    // Only the label is kept, so each click looks the window up afresh and does nothing to it once
    // it has gone.
    std::string window_label;
    bool show_window_on_click = true;
    // Empty when the page passed no handler; clicks then report nothing but can still bring the
    // window forward.
    std::optional<bridge::Channel> channel;
    std::shared_ptr<menu::Node> menu; // held while shown, even if the page closes its rid
    // Declared after the channel and the menu, so it is destroyed before either of them.
    std::unique_ptr<NativeIcon> native;
    // The clock's epoch stands for "no first click waiting"; only primary clicks change it.
    std::chrono::steady_clock::time_point last_click{};
    // Zero until the resource table accepts the icon; find_by_id uses it to check that the table
    // still holds this very icon.
    std::uint32_t rid = 0;
};

// One per application, shared by all its documents, which is why the map keys carry the document.
// The map holds weak pointers so that it never keeps a closed icon alive; the resource table is
// the owner.
struct TrayState {
    IconFactory factory;
    // (document, id) → icon, for get_by_id and remove_by_id.
    std::map<std::pair<std::string, std::string>, std::weak_ptr<TrayIcon>> by_id;
    // Number for the next generated id, counted across documents.
    std::uint64_t next = 1;
};

// What a handler needs for one call. The invocation and the responder are borrowed from the
// running command, so a Call must not be kept after its handler returns; the two shared pointers
// keep the state and the table alive meanwhile.
struct Call {
    const Invocation& invocation;
    const char* command;
    const Responder& r;
    std::shared_ptr<TrayState> state;
    std::shared_ptr<kiln::ResourceTable> table;
};

// Converts the node as it is at this moment; a null node becomes nullopt, which means no menu.
std::optional<MenuItem> menu_model(const std::shared_ptr<menu::Node>& node) {
    if (!node)
        return std::nullopt;
    return menu::to_menu_item(*node);
}

// Like the other take_ helpers, false means the call has already been rejected, so the caller must
// return without answering again.
bool take_text(const Call& call, const json& args, const char* name,
               std::optional<std::string>& out) {
    if (!take(args, name, call.command, out, call.r))
        return false;
    // The limit counts bytes, not characters: 4096 bytes pass, while 2000 characters of three
    // bytes each make 6000 and are refused. An absent value passes as nullopt.
    if (out && out->size() > kMaxText) {
        call.r.reject(
            invalid_arg(name, call.command, "longer than " + std::to_string(kMaxText) + " bytes"));
        return false;
    }
    return true;
}

// `icon`: an image rid; nullopt leaves `out` unset and answers nothing.
bool take_image(const Call& call, const json& args, const char* name,
                std::shared_ptr<const RgbaImage>& out) {
    std::optional<std::uint32_t> rid;
    if (!take(args, name, call.command, rid, call.r))
        return false;
    out.reset();
    if (!rid)
        return true;
    out = image::find(call.invocation.app, *rid, call.invocation.document);
    if (!out) {
        call.r.reject("resource id " + std::to_string(*rid) + " is invalid");
        return false;
    }
    return true;
}

// `menu`: a Menu or Submenu rid, alone or as the [rid, kind] the menu service answers.
bool take_menu(const Call& call, const json& args, const char* name,
               std::shared_ptr<menu::Node>& out) {
    // Cleared first, so a missing or null argument succeeds with no menu; set_menu relies on this
    // to take a menu away.
    out.reset();
    auto it = args.find(name);
    if (it == args.end() || it->is_null())
        return true;
    // For [7, "Menu"] this ends up pointing at the 7 and the kind is ignored. An empty array stays
    // as it is and fails the number check below.
    const json* rid = &*it;
    if (it->is_array() && !it->empty())
        rid = &(*it)[0];
    // Negative numbers, fractions and strings fail the first test. The range is checked at 64 bits
    // because narrowing first would wrap: 4294967297 would become 1 and name some other resource.
    if (!rid->is_number_unsigned() ||
        rid->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        call.r.reject(invalid_arg(name, call.command, "expected a menu reference"));
        return false;
    }
    out = call.table->get<menu::Node>(rid->get<std::uint32_t>(), call.invocation.document);
    if (!out) {
        call.r.reject("resource id " + std::to_string(rid->get<std::uint64_t>()) + " is invalid");
        return false;
    }
    // A node that cannot have children is a plain item, and an icon needs something that opens.
    // The pointer is cleared so that a failed call hands nothing back.
    if (!out->has_children()) {
        call.r.reject(invalid_arg(name, call.command, "expected a Menu or a Submenu"));
        out.reset();
        return false;
    }
    return true;
}

// Null means the call has been rejected. Otherwise the returned pointer keeps the icon alive while
// the handler works on it, even if its rid is closed meanwhile.
std::shared_ptr<TrayIcon> icon_arg(const Call& call, const json& args) {
    std::uint32_t rid = 0;
    if (!take(args, "rid", call.command, rid, call.r))
        return nullptr;
    auto icon = call.table->get<TrayIcon>(rid, call.invocation.document);
    if (!icon)
        call.r.reject("resource id " + std::to_string(rid) + " is invalid");
    return icon;
}

// Runs when the native icon reports an activation. Locking the weak pointer holds the icon for the
// whole function, and an activation that arrives after the icon has gone is dropped.
void click(const std::weak_ptr<TrayIcon>& weak, bool secondary, int x, int y) {
    auto icon = weak.lock();
    if (!icon)
        return;
    // What a tray icon is for, most of the time: getting back to the application's window.
    if (!secondary && icon->show_window_on_click) {
        if (auto window = icon->app.get_window(icon->window_label))
            window->bring_forward();
    }
    // Tested after the window step, so an icon without a handler still brings its window forward.
    if (!icon->channel)
        return;
    const json position = {{"x", x}, {"y", y}};
    const char* button = secondary ? "Middle" : "Left";
    icon->channel->send({{"type", "Click"},
                         {"id", icon->id},
                         {"position", position},
                         {"button", button},
                         {"buttonState", "Up"}});
    const auto now = std::chrono::steady_clock::now();
    // The Click has already gone out, so a double click reaches the page as Click, Click,
    // DoubleClick. With primary clicks at 1000, 1300 and 1500 ms, the second is 300 ms after the
    // first and adds a DoubleClick. A gap of exactly 400 ms does not count.
    if (!secondary && now - icon->last_click < kDoubleClick) {
        icon->channel->send({{"type", "DoubleClick"},
                             {"id", icon->id},
                             {"position", position},
                             {"button", button}});
        // Forgetting the time keeps a third quick click from pairing with the second: the one at
        // 1500 ms above sends a Click alone and starts a new pair.
        icon->last_click = {};
        return;
    }
    if (!secondary)
        icon->last_click = now;
}

// Looks up the shared objects on every call instead of capturing them in the handlers. If either
// is gone the call is rejected here, and nullopt tells the caller to stop.
std::optional<Call> begin(const Invocation& invocation, const char* command, const Responder& r) {
    auto state = invocation.app.state<TrayState>();
    auto table = invocation.app.state<kiln::ResourceTable>();
    if (!state || !table) {
        r.reject("the application has ended");
        return std::nullopt;
    }
    return Call{invocation, command, r, std::move(state), std::move(table)};
}

using Handler = std::function<void(const Call&, const json&)>;

// Wraps a handler so that it runs only with a complete Call. The name is captured as a bare
// pointer, so it must outlive the handler, as a string literal does.
CommandHandler command(const char* name, Handler handler) {
    return [name, handler = std::move(handler)](const Invocation& invocation, const json& args,
                                                Responder r) {
        if (auto call = begin(invocation, name, r))
            handler(*call, args);
    };
}

// A command on one icon: finds it, runs `change`, answers null.
CommandHandler setter(const char* name,
                      std::function<bool(const Call&, const json&, TrayIcon&)> change) {
    // `change` returns false only after it has rejected the call itself, and true leaves the
    // answer to this wrapper; so each call is answered once.
    return command(name, [change = std::move(change)](const Call& call, const json& args) {
        auto icon = icon_arg(call, args);
        if (icon && change(call, args, *icon))
            call.r.resolve(nullptr);
    });
}

// Reads and checks every argument first, then builds the native icon, registers it in the table
// and finally records its id. A failure at any step returns before the id is recorded, so the name
// stays free.
void new_icon(const Call& call, const json& args) {
    // A missing `options` becomes an empty object and gives an icon with all defaults; an explicit
    // null is not an object and is refused.
    const json options = args.value("options", json::object());
    if (!options.is_object()) {
        call.r.reject(invalid_arg("options", call.command, "expected an object"));
        return;
    }
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
    std::optional<std::string> temp_dir;
    std::optional<bool> on_left;
    std::optional<bool> on_left_old;
    std::optional<bool> visible;
    std::optional<bool> as_template;
    std::optional<bool> show_window;
    std::shared_ptr<const RgbaImage> image;
    std::shared_ptr<menu::Node> menu;
    // The chain stops at the first argument that fails, so only one rejection is sent.
    // `tempDirPath` and `iconAsTemplate` are checked for type and not used further.
    if (!take_text(call, options, "id", id) || !take_text(call, options, "title", title) ||
        !take_text(call, options, "tooltip", tooltip) ||
        !take(options, "tempDirPath", call.command, temp_dir, call.r) ||
        !take(options, "showMenuOnLeftClick", call.command, on_left, call.r) ||
        !take(options, "menuOnLeftClick", call.command, on_left_old, call.r) ||
        !take(options, "visible", call.command, visible, call.r) ||
        !take(options, "iconAsTemplate", call.command, as_template, call.r) ||
        !take(options, "showWindowOnClick", call.command, show_window, call.r) ||
        !take_image(call, options, "icon", image) || !take_menu(call, options, "menu", menu))
        return;
    std::optional<bridge::Channel> channel;
    // The handler sits beside `options` in the arguments, not inside it.
    if (auto handler = args.find("handler"); handler != args.end() && !handler->is_null()) {
        auto made = bridge::Channel::from_arg(call.invocation, *handler);
        if (!made) {
            call.r.reject(invalid_arg("handler", call.command, made.error().message()));
            return;
        }
        channel = std::move(*made);
    }
    auto& state = *call.state;
    // The fallback is built even when the page gives an id, so the counter moves on every time:
    // after a first icon named "a", the next unnamed one is "tray-icon-2".
    const std::string name = id.value_or("tray-icon-" + std::to_string(state.next++));
    const auto key = std::pair{call.invocation.document, name};
    // An expired entry does not block the name, so a page can reuse an id once the earlier icon is
    // gone. Generated names pass the same test.
    if (auto it = state.by_id.find(key); it != state.by_id.end() && !it->second.expired()) {
        call.r.reject("a tray icon with the id `" + name + "` already exists");
        return;
    }

    // The fields that the callbacks read are filled in before the factory receives those
    // callbacks.
    auto icon = std::make_shared<TrayIcon>();
    icon->id = name;
    icon->document = call.invocation.document;
    icon->channel = channel;
    icon->menu = menu;
    icon->app = call.invocation.app;
    icon->window_label = call.invocation.window_label;
    icon->show_window_on_click = show_window.value_or(true);

    IconState initial;
    initial.id = name;
    initial.image = image;
    initial.title = title.value_or("");
    initial.tooltip = tooltip.value_or("");
    initial.menu = menu_model(menu);
    // The newer name wins over `menuOnLeftClick`, and true applies when neither is given:
    // {showMenuOnLeftClick: true, menuOnLeftClick: false} gives true.
    initial.menu_on_left_click = on_left.value_or(on_left_old.value_or(true));
    initial.visible = visible.value_or(true);

    // The icon owns the native icon that is given these callbacks. A strong pointer captured in
    // them could form a cycle and keep the icon in the tray after its rid is closed.
    const std::weak_ptr<TrayIcon> weak = icon;
    IconEvents events;
    events.activated = [weak](bool secondary, int x, int y) { click(weak, secondary, x, y); };
    // Items report as the menu service's own: to the channel of the document that made them.
    events.menu_item = [app = call.invocation.app](const std::string& native_id) {
        if (auto core = app.core())
            core->menu_event(native_id);
    };
    // Reads the icon's menu at the time of asking, so it follows a later set_menu.
    events.current_menu = [weak]() -> std::optional<MenuItem> {
        auto icon = weak.lock();
        return icon ? menu_model(icon->menu) : std::nullopt;
    };
    const IconFactory& factory = state.factory ? state.factory : IconFactory(make_sni_icon);
    auto native = factory(initial, std::move(events));
    if (!native) {
        call.r.reject(native.error().message());
        return;
    }
    icon->native = std::move(*native);
    icon->rid = call.table->add(icon, {call.invocation.document, call.invocation.window_label});
    // Returning here drops the only strong reference this function holds, and the native icon goes
    // with it.
    if (icon->rid == 0) {
        call.r.reject("too many resources are open in this page");
        return;
    }
    // Entries of closed icons are cleared here, on each successful creation, so the map does not
    // grow with every icon ever made.
    std::erase_if(state.by_id, [](const auto& entry) { return entry.second.expired(); });
    state.by_id[key] = icon;
    call.r.resolve(json::array({icon->rid, name}));
}

// False (and the call answered) when the id is missing; `out` is null when no icon has it.
bool find_by_id(const Call& call, const json& args, std::shared_ptr<TrayIcon>& out) {
    std::string id;
    if (!take(args, "id", call.command, id, call.r))
        return false;
    // The document is part of the key, so an id that belongs to another document looks the same as
    // an unknown one.
    auto it = call.state->by_id.find({call.invocation.document, id});
    out = it == call.state->by_id.end() ? nullptr : it->second.lock();
    // An icon the page closed is gone, even if a callback still holds it for a moment.
    if (out && call.table->get<TrayIcon>(out->rid, call.invocation.document) != out)
        out.reset();
    return true;
}

} // namespace

Plugin plugin(IconFactory factory) {
    Plugin set;
    set.name = "tray";
    // Commands find this state through the application handle, so it must be managed before they
    // run; until then begin() rejects them.
    set.initialize = [factory](AppHandle app, const json*) -> Result<void> {
        auto state = std::make_shared<TrayState>();
        state->factory = factory;
        app.manage<TrayState>(state);
        return {};
    };
    auto& c = set.commands;
    c["new"] = command("new", new_icon);
    c["get_by_id"] = command("get_by_id", [](const Call& call, const json& args) {
        std::shared_ptr<TrayIcon> icon;
        if (find_by_id(call, args, icon))
            call.r.resolve(icon ? json(icon->rid) : json(nullptr));
    });
    c["remove_by_id"] = command("remove_by_id", [](const Call& call, const json& args) {
        std::shared_ptr<TrayIcon> icon;
        if (!find_by_id(call, args, icon))
            return;
        // An unknown id is not an error and also answers null. The local pointer still holds the
        // icon after the close, so its last reference can go only when this handler returns, after
        // the answer.
        if (icon)
            call.table->close(icon->rid, call.invocation.document);
        call.r.resolve(nullptr);
    });
    c["set_icon"] = setter("set_icon", [](const Call& call, const json& args, TrayIcon& icon) {
        std::shared_ptr<const RgbaImage> image;
        if (!take_image(call, args, "icon", image))
            return false;
        // Without an `icon` argument, or with null, the native icon receives a null image.
        icon.native->set_image(std::move(image));
        return true;
    });
    // Template images are a macOS look (the system tints them to the menu bar); tray hosts here
    // show the image as it is, so the flag is accepted and changes nothing.
    c["set_icon_as_template"] =
        setter("set_icon_as_template", [](const Call& call, const json& args, TrayIcon&) {
            bool as_template = false;
            return take(args, "asTemplate", call.command, as_template, call.r);
        });
    c["set_icon_with_as_template"] =
        setter("set_icon_with_as_template", [](const Call& call, const json& args, TrayIcon& icon) {
            std::shared_ptr<const RgbaImage> image;
            bool as_template = false;
            // Both arguments are checked before anything changes, so a bad `asTemplate` leaves the
            // old image in place.
            if (!take_image(call, args, "icon", image) ||
                !take(args, "asTemplate", call.command, as_template, call.r))
                return false;
            icon.native->set_image(std::move(image));
            return true;
        });
    c["set_menu"] = setter("set_menu", [](const Call& call, const json& args, TrayIcon& icon) {
        std::shared_ptr<menu::Node> menu;
        if (!take_menu(call, args, "menu", menu))
            return false;
        // Stored before the native icon is told, so that a current_menu call made during the
        // update already sees the new menu.
        icon.menu = std::move(menu);
        icon.native->set_menu(menu_model(icon.menu));
        return true;
    });
    c["set_show_menu_on_left_click"] = setter(
        "set_show_menu_on_left_click", [](const Call& call, const json& args, TrayIcon& icon) {
            bool on_left = true;
            if (!take(args, "onLeft", call.command, on_left, call.r))
                return false;
            icon.native->set_menu_on_left_click(on_left);
            return true;
        });
    // The icon's pixels go over D-Bus, never through a file: there is nothing to put there.
    c["set_temp_dir_path"] =
        setter("set_temp_dir_path", [](const Call& call, const json& args, TrayIcon&) {
            std::optional<std::string> path;
            return take(args, "path", call.command, path, call.r);
        });
    c["set_title"] = setter("set_title", [](const Call& call, const json& args, TrayIcon& icon) {
        std::optional<std::string> title;
        if (!take_text(call, args, "title", title))
            return false;
        // A missing or null title clears it; the tooltip works the same way.
        icon.native->set_title(title.value_or(""));
        return true;
    });
    c["set_tooltip"] =
        setter("set_tooltip", [](const Call& call, const json& args, TrayIcon& icon) {
            std::optional<std::string> tooltip;
            if (!take_text(call, args, "tooltip", tooltip))
                return false;
            icon.native->set_tooltip(tooltip.value_or(""));
            return true;
        });
    c["set_visible"] =
        setter("set_visible", [](const Call& call, const json& args, TrayIcon& icon) {
            bool visible = true;
            if (!take(args, "visible", call.command, visible, call.r))
                return false;
            // Hiding leaves the rid and the id registered, so the same icon can be shown again.
            icon.native->set_visible(visible);
            return true;
        });
    return set;
}

} // namespace velto::kiln::tray
