// The `menu` command set.

#include "kiln/plugins/menu/menu_plugin.h"

#include "base/log.h"
#include "kiln/app_core.h"
#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"
#include "kiln/plugins/image/image.h"
#include "kiln/plugins/menu/menu_tree.h"
#include "kiln/resource_table.h"

#include <cmath>
#include <limits>
#include <map>

namespace velto::kiln::menu {

namespace {

using commands::invalid_arg;
using commands::take;
using nlohmann::json;

// Inline item descriptors may nest this deep inside one `new`.
constexpr std::size_t kMaxInlineDepth = 8;

// What the service keeps across calls. Main thread only (commands and menu events run there).
struct MenuState {
    // Weak, so the map keeps no closed item alive. on_activated finds the node behind a native id
    // here and treats an expired entry like a missing one.
    std::map<std::string, std::weak_ptr<Node>> by_native_id;
    // Only counts up, so the native id of an item that is gone is not handed to a later one.
    std::uint64_t next_native = 1;
    // The page menu now shown as the menu bar. Weak, so that showing a menu does not keep it alive
    // once the page has let go of it.
    std::weak_ptr<Node> app_menu;
    // Goes up each time show_as_menu_bar takes a root. An on_drop hook compares it with the number
    // it captured to tell whether its own menu is still the current one.
    std::uint64_t app_menu_generation = 0;
};

// One call: who is asking, and the tables it uses.
struct Call {
    // The references make a Call good only while its handler runs, since command() builds it
    // around its own parameters. Code that outlives the handler must copy what it needs, as the
    // on_drop hook does with the app handle and a weak pointer to the state.
    const Invocation& invocation;
    const char* command;
    const Responder& r;
    std::shared_ptr<MenuState> state;
    std::shared_ptr<kiln::ResourceTable> table;
};

// The application menu's own items carry the program's name and version ("About Velto").
Identity identity_of(const AppHandle& app) {
    // The settings can be gone when the application is ending; callers then get a default Identity
    // instead of an error.
    auto settings = app.settings();
    return settings ? settings->identity : Identity{};
}

// Redraws the whole page menu bar from the node tree. It does nothing when no page menu is shown
// or the shown one has expired, so callers may run it after any change without first asking
// whether the changed node is part of the bar.
void refresh_app_menu(const AppHandle& app, MenuState& state) {
    auto root = state.app_menu.lock();
    if (!root)
        return;
    const Identity identity = identity_of(app);
    // The tree is drawn into a plain value first, so the callback below owns its menu and does not
    // read nodes that may change or go away.
    auto menu = to_menu(*root, identity.product_name, identity.version);
    app.with_backend([menu = std::move(menu)](Backend& backend) {
        // The page changed its menu bar and has no answer to wait for: a failure is told only here.
        if (auto shown = backend.set_page_menu(menu); !shown)
            log::warn("menu",
                      "the page's menu bar could not be updated: " + shown.error().message());
    });
}

// Registers a new node for the calling document; nullptr (and the call answered) when the
// document holds too many resources.
std::shared_ptr<Node> register_node(const Call& call, std::shared_ptr<Node> node) {
    auto& state = *call.state;
    // The native id is the service's own key, unique across documents, while node->id is the
    // page's and may repeat. The first node gets "velto-page-menu-1".
    node->native_id = "velto-page-menu-" + std::to_string(state.next_native++);
    // An item made without an id answers to its native one, so the page still receives something
    // on the channel that tells its items apart.
    if (node->id.empty())
        node->id = node->native_id;
    // The entry is filed under the calling document, the same key that later lookups pass. A rid
    // of 0 means that the table refused the node.
    node->rid = call.table->add(node, {call.invocation.document, call.invocation.window_label});
    if (node->rid == 0) {
        call.r.reject("too many resources are open in this page");
        return nullptr;
    }
    // Forget the ids of items that are gone now and then, so the map follows the live menus.
    if (state.next_native % 256 == 0)
        std::erase_if(state.by_native_id, [](const auto& entry) { return entry.second.expired(); });
    // Filed only after the table has taken the node, so a refused one leaves no entry. The sweep
    // above runs when the counter reaches a multiple of 256, which is with the 255th node, then
    // the 511th, and so on.
    state.by_native_id[node->native_id] = node;
    return node;
}

// The node a rid names, for the calling document.
std::shared_ptr<Node> node_arg(const Call& call, const json& args, const char* name = "rid") {
    std::uint32_t rid = 0;
    // A failed take has already answered the call, so here and in the other helpers a null or
    // false result means that the caller must return without answering again.
    if (!take(args, name, call.command, rid, call.r))
        return nullptr;
    auto node = call.table->get<Node>(rid, call.invocation.document);
    if (!node)
        call.r.reject("resource id " + std::to_string(rid) + " is invalid");
    return node;
}

// The answer naming a node: [rid, kind]. A node the page closed but a menu still holds gets a
// rid again, so that the page can reach it through the menu.
json ref_of(const Call& call, const std::shared_ptr<Node>& node) {
    // Comparing the pointers, not just testing for null, covers two cases: the rid names nothing
    // any more, or it names some other node. In both the node needs a new entry before its rid can
    // be given out.
    if (call.table->get<Node>(node->rid, call.invocation.document) != node) {
        const auto rid =
            call.table->add(node, {call.invocation.document, call.invocation.window_label});
        if (rid != 0)
            node->rid = rid;
    }
    return json::array({node->rid, kind_name(node->kind)});
}

// Declared ahead because the two recurse into each other: make_node reads its "items" through
// items_from and item_from, and item_from calls make_node for each inline descriptor.
std::shared_ptr<Node> make_node(const Call& call, NodeKind kind, const json& options,
                                const std::optional<bridge::Channel>& channel, std::size_t depth);

// An item of an `items` list: a reference to an existing node ([rid, kind] or {rid}), or the
// options of a new one ({text, ...}, with `kind` or the kind its fields imply).
std::shared_ptr<Node> item_from(const Call& call, const json& value, const char* name,
                                const std::optional<bridge::Channel>& channel, std::size_t depth) {
    // Points into value when it is a reference and stays null for a descriptor. An empty array
    // sets nothing and is refused below as not being a menu item.
    const json* rid = nullptr;
    if (value.is_array() && !value.empty())
        rid = &value[0];
    else if (value.is_object() && value.contains("rid"))
        rid = &value["rid"];
    if (rid) {
        // The range is checked before narrowing to 32 bits. Without it 4294967297 would wrap to 1
        // and name an unrelated resource. Negative and fractional numbers fail the unsigned test.
        if (!rid->is_number_unsigned() ||
            rid->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            call.r.reject(invalid_arg(name, call.command, "expected menu item references"));
            return nullptr;
        }
        auto node = call.table->get<Node>(rid->get<std::uint32_t>(), call.invocation.document);
        if (!node)
            call.r.reject("resource id " + std::to_string(rid->get<std::uint64_t>()) +
                          " is invalid");
        return node;
    }
    if (!value.is_object()) {
        call.r.reject(invalid_arg(name, call.command, "expected menu items"));
        return nullptr;
    }
    // An explicit "kind" wins; otherwise the first matching field decides, in the order item,
    // items, checked, icon. For example {text, checked, icon} becomes a Check and its icon is not
    // read, and {text} alone stays a plain Item.
    NodeKind kind = NodeKind::Item;
    if (auto k = value.find("kind"); k != value.end()) {
        // A "kind" that is present but not a string, null included, is refused; the fields are not
        // consulted in its place.
        auto parsed = k->is_string() ? parse_kind(k->get<std::string>()) : std::nullopt;
        if (!parsed) {
            call.r.reject(invalid_arg("kind", call.command, "unknown menu item kind"));
            return nullptr;
        }
        kind = *parsed;
    } else if (value.contains("item")) {
        kind = NodeKind::Predefined;
    } else if (value.contains("items")) {
        kind = NodeKind::Submenu;
    } else if (value.contains("checked")) {
        kind = NodeKind::Check;
    } else if (value.contains("icon")) {
        kind = NodeKind::Icon;
    }
    // Only descriptors go a level deeper; references return above whatever the depth is. Items
    // given to `append` start from 0 and so are made at depth 1.
    return make_node(call, kind, value, channel, depth + 1);
}

// Reads the list under `name` into `out`, in order, stopping at the first bad entry with the call
// answered. On false the caller must drop `out`, which may hold the entries before the bad one.
bool items_from(const Call& call, const json& args, const char* name,
                const std::optional<bridge::Channel>& channel, std::size_t depth,
                std::vector<std::shared_ptr<Node>>& out) {
    json list;
    if (!take(args, name, call.command, list, call.r))
        return false;
    // One reference alone: [rid, kind].
    if (list.is_array() && list.size() == 2 && list[0].is_number() && list[1].is_string())
        list = json::array({list});
    // The lone reference has been wrapped by now: [7, "Check"] has become [[7, "Check"]]. A list
    // of two references is left as it was, because its first element is an array and not a number.
    if (!list.is_array()) {
        call.r.reject(invalid_arg(name, call.command, "expected an array of menu items"));
        return false;
    }
    for (const auto& value : list) {
        auto node = item_from(call, value, name, channel, depth);
        if (!node)
            return false;
        out.push_back(std::move(node));
    }
    return true;
}

// Absent and malformed differ: without an accelerator `out` is emptied and the result is true,
// which is how `set_accelerator` clears one, while text that does not parse rejects the call.
bool take_accelerator(const Call& call, const json& options, std::optional<Accelerator>& out) {
    std::optional<std::string> text;
    if (!take(options, "accelerator", call.command, text, call.r))
        return false;
    out.reset();
    if (!text)
        return true;
    out = parse_accelerator(*text);
    if (!out) {
        call.r.reject(
            invalid_arg("accelerator", call.command, "`" + *text + "` is not a valid accelerator"));
        return false;
    }
    return true;
}

// Follows take_accelerator: no icon given empties `out` and succeeds, so `set_icon` can also take
// an icon away. A rid that yields no image rejects the call.
bool take_icon(const Call& call, const json& options, std::shared_ptr<const RgbaImage>& out) {
    std::optional<std::uint32_t> rid;
    if (!take(options, "icon", call.command, rid, call.r))
        return false;
    out.reset();
    if (!rid)
        return true;
    // At menu size, made once per image: a menu is built again on every change, and each build
    // hands every icon to the toolkit, which encodes it.
    out = image::find_menu_icon(call.invocation.app, *rid, call.invocation.document);
    if (!out) {
        call.r.reject("resource id " + std::to_string(*rid) + " is invalid");
        return false;
    }
    return true;
}

std::shared_ptr<Node> make_node(const Call& call, NodeKind kind, const json& options,
                                const std::optional<bridge::Channel>& channel, std::size_t depth) {
    // The outermost node of `new` has depth 0, so depth 8 is still built and 9 is refused. The
    // check comes before any work, which also bounds the recursion through items_from.
    if (depth > kMaxInlineDepth) {
        call.r.reject(invalid_arg("items", call.command,
                                  "menu items nest more than " + std::to_string(kMaxInlineDepth) +
                                      " levels deep"));
        return nullptr;
    }
    if (!options.is_object()) {
        call.r.reject(invalid_arg("options", call.command, "expected an object"));
        return nullptr;
    }
    auto node = std::make_shared<Node>();
    node->kind = kind;
    // The same channel is handed down to the inline items below, so one handler given to `new`
    // hears the whole tree made by that call.
    node->channel = channel;
    std::optional<std::string> id;
    std::optional<std::string> text;
    std::optional<bool> enabled;
    // The `||` chain stops at the first failure, so the call is answered once even if several
    // fields are wrong.
    if (!take(options, "id", call.command, id, call.r) ||
        !take(options, "text", call.command, text, call.r) ||
        !take(options, "enabled", call.command, enabled, call.r))
        return nullptr;
    node->id = id.value_or("");
    node->text = text.value_or("");
    node->enabled = enabled.value_or(true);

    switch (kind) {
    case NodeKind::Menu:
    case NodeKind::Submenu: {
        // A Submenu needs a visible title, so empty text is refused like missing text. A Menu is a
        // root without a title and may leave it out.
        if (kind == NodeKind::Submenu && node->text.empty()) {
            call.r.reject(invalid_arg("text", call.command, "missing required key text"));
            return nullptr;
        }
        std::vector<std::shared_ptr<Node>> items;
        // A null "items" counts as absent and gives an empty menu, which can be filled later with
        // `append` or `insert`.
        if (options.contains("items") && !options["items"].is_null() &&
            !items_from(call, options, "items", channel, depth, items))
            return nullptr;
        // Goes through insert() rather than filling the children directly, so its rules hold for
        // inline lists too; a descriptor of kind "Menu" inside "items", for one, is turned away
        // here.
        if (auto inserted = insert(*node, std::move(items), std::nullopt); !inserted) {
            call.r.reject(inserted.error().message());
            return nullptr;
        }
        break;
    }
    case NodeKind::Item:
    case NodeKind::Check:
    case NodeKind::Icon: {
        // Tests only for presence, unlike the Submenu case: an item with empty text is accepted.
        if (!text) {
            call.r.reject(invalid_arg("text", call.command, "missing required key text"));
            return nullptr;
        }
        if (!take_accelerator(call, options, node->accelerator))
            return nullptr;
        if (kind == NodeKind::Check) {
            std::optional<bool> checked;
            if (!take(options, "checked", call.command, checked, call.r))
                return nullptr;
            node->checked = checked.value_or(false);
        }
        if (kind == NodeKind::Icon && !take_icon(call, options, node->icon))
            return nullptr;
        break;
    }
    case NodeKind::Predefined: {
        // "Copy", or {"About": {...}}: the metadata of About is the program's own.
        auto item = options.find("item");
        // Stays empty for anything but a string or an object with exactly one key. For {"About":
        // {...}} the key is taken and the value is ignored.
        std::string name;
        if (item != options.end() && item->is_string())
            name = item->get<std::string>();
        else if (item != options.end() && item->is_object() && item->size() == 1)
            name = item->begin().key();
        auto predefined = parse_predefined(name, identity_of(call.invocation.app).product_name);
        if (!predefined) {
            call.r.reject(invalid_arg("item", call.command,
                                      item == options.end() ? "missing required key item"
                                                            : "unknown predefined menu item"));
            return nullptr;
        }
        node->role = predefined->role;
        // The page's own text, even an empty one, takes the place of the standard wording;
        // `create_default` relies on this to keep the texts of the default menu.
        if (!text)
            node->text = predefined->text;
        break;
    }
    }
    // Registration comes last, so a node that fails a check above takes up no rid. Inline children
    // were registered during their own make_node calls and have lower native numbers than their
    // parent.
    return register_node(call, std::move(node));
}

// Gathers the shared tables for one command. The Call holds shared pointers to both, so they stay
// alive until the handler returns even if the application lets go of them.
std::optional<Call> begin(const Invocation& invocation, const char* command, const Responder& r) {
    auto state = invocation.app.state<MenuState>();
    auto table = invocation.app.state<kiln::ResourceTable>();
    if (!state || !table) {
        r.reject("the application has ended");
        return std::nullopt;
    }
    return Call{invocation, command, r, std::move(state), std::move(table)};
}

using Handler = std::function<void(const Call&, const json&)>;

// Wraps a handler so that it runs only with a live state and table; otherwise begin() has already
// answered. `name` is kept as a bare pointer by the returned function, so it must be a string
// literal or live as long.
CommandHandler command(const char* name, Handler handler) {
    return [name, handler = std::move(handler)](const Invocation& invocation, const json& args,
                                                Responder r) {
        if (auto call = begin(invocation, name, r))
            handler(*call, args);
    };
}

// After a change to any node: the menu bar shows the page's menu as it now is.
void changed(const Call& call) {
    refresh_app_menu(call.invocation.app, *call.state);
}

// Where the new items go: after the last child, before the first, or at the page's "position".
enum class Placement { End, Front, At };

// Shared body of `append`, `prepend` and `insert`. An empty position means the end, which insert()
// works out from the current number of children.
void insert_command(const Call& call, const json& args, Placement placement) {
    auto parent = node_arg(call, args);
    if (!parent)
        return;
    std::optional<std::size_t> position;
    switch (placement) {
    case Placement::End:
        break;
    case Placement::Front:
        position = 0;
        break;
    case Placement::At: {
        // The position is required here and only its type is checked; insert() checks the range.
        // With three children 0 to 3 are accepted, 3 being the same as appending.
        std::uint64_t at = 0;
        if (!take(args, "position", call.command, at, call.r))
            return;
        position = static_cast<std::size_t>(at);
        break;
    }
    }
    std::vector<std::shared_ptr<Node>> items;
    // New inline items take over the parent's channel, so activating them reaches the handler
    // given when the parent was made.
    if (!items_from(call, args, "items", parent->channel, 0, items))
        return;
    // insert() checks all items before it changes the parent, so a rejected call leaves the menu
    // as it was and no redraw is needed.
    if (auto inserted = insert(*parent, std::move(items), position); !inserted) {
        call.r.reject(inserted.error().message());
        return;
    }
    changed(call);
    call.r.resolve(nullptr);
}

// The page's menu shown as the menu bar; the earlier page menu's reference is the answer.
void show_as_menu_bar(const Call& call, const std::shared_ptr<Node>& root) {
    if (root->kind != NodeKind::Menu) {
        call.r.reject(invalid_arg("rid", call.command, "expected a Menu"));
        return;
    }
    auto& state = *call.state;
    // Locked before app_menu is overwritten, since the answer may have to name the earlier menu.
    auto previous = state.app_menu.lock();
    // The earlier menu must no longer bring back the program's bar when it goes. This has to come
    // before the new hook is set: when the same menu is shown again, `previous` and `root` are one
    // node, and clearing later would wipe the new hook.
    if (previous)
        previous->on_drop = nullptr;
    // If menu A was shown with generation 1 and B then takes 2, a hook holding 1 finds 2 in the
    // state and leaves B's bar alone.
    const auto generation = ++state.app_menu_generation;
    state.app_menu = root;
    // When the page lets go of its menu (closes it, or goes away), the program's comes back.
    root->on_drop = [app = call.invocation.app, weak = std::weak_ptr<MenuState>(call.state),
                     generation] {
        // The hook holds the state weakly, so a menu node does not keep the service's state alive;
        // with the state gone there is nothing to put back.
        auto state = weak.lock();
        if (!state || state->app_menu_generation != generation)
            return;
        state->app_menu.reset();
        app.with_backend([](Backend& backend) {
            if (auto shown = backend.set_page_menu(std::nullopt); !shown)
                log::warn("menu", "the program's menu bar could not be put back: " +
                                      shown.error().message());
        });
    };
    auto core = call.invocation.app.core();
    if (!core) {
        call.r.reject("the application has ended");
        return;
    }
    // Talks to the backend directly, unlike refresh_app_menu, because the page is waiting for the
    // answer and a failure can be passed on to it.
    const Identity& identity = core->settings().identity;
    if (auto shown =
            core->backend().set_page_menu(to_menu(*root, identity.product_name, identity.version));
        !shown) {
        call.r.reject(shown.error().message());
        return;
    }
    // The earlier menu is named only if it is a different one and the calling document's table
    // still has it. A menu of another document or one already closed gives null, and ref_of does
    // not register it again.
    const bool earlier = previous && previous != root &&
                         call.table->get<Node>(previous->rid, call.invocation.document) == previous;
    call.r.resolve(earlier ? ref_of(call, previous) : json(nullptr));
}

// Runs for each activation the core reports. Ids that are not in the map, or whose node has gone,
// are ignored.
void on_activated(const std::shared_ptr<MenuState>& state, const AppHandle& app,
                  const std::string& native_id) {
    auto it = state->by_native_id.find(native_id);
    if (it == state->by_native_id.end())
        return;
    auto node = it->second.lock();
    if (!node)
        return;
    // The mark is flipped and redrawn before the message goes out, so a page that calls
    // `is_checked` on hearing of the activation reads the new value.
    if (node->kind == NodeKind::Check) {
        node->checked = !node->checked;
        refresh_app_menu(app, *state);
    }
    // Sends the page's id, not the native one. Nodes made without a handler, such as those of
    // `create_default`, have no channel and send nothing.
    if (node->channel)
        node->channel->send(node->id);
}

} // namespace

Plugin plugin() {
    Plugin set;
    set.name = "menu";
    set.initialize = [](AppHandle app, const json*) -> Result<void> {
        // The application holds the state through manage(); begin() fetches it from there for each
        // command.
        auto state = std::make_shared<MenuState>();
        app.manage<MenuState>(state);
        // Registered at once (initialisers run on the main thread), so that no activation can
        // come before the listener.
        auto core = app.core();
        if (!core)
            return make_error("the application has ended");
        core->add_menu_listener(
            [weak = std::weak_ptr<MenuState>(state)](AppHandle app, const std::string& id) {
                if (auto state = weak.lock())
                    on_activated(state, app, id);
            });
        return {};
    };
    auto& c = set.commands;
    c["new"] = command("new", [](const Call& call, const json& args) {
        std::string kind_text;
        if (!take(args, "kind", call.command, kind_text, call.r))
            return;
        auto kind = parse_kind(kind_text);
        if (!kind) {
            call.r.reject(invalid_arg("kind", call.command, "unknown menu item kind"));
            return;
        }
        std::optional<bridge::Channel> channel;
        // A missing or null handler is allowed and means that activations are not reported. One
        // that is given but cannot be turned into a channel rejects the call.
        if (auto handler = args.find("handler"); handler != args.end() && !handler->is_null()) {
            auto made = bridge::Channel::from_arg(call.invocation, *handler);
            if (!made) {
                call.r.reject(invalid_arg("handler", call.command, made.error().message()));
                return;
            }
            channel = std::move(*made);
        }
        // The default covers only a missing key. An explicit null is passed on as it is and
        // make_node rejects it as not being an object.
        const json options = args.value("options", json::object());
        // The answer is [rid, id], where id is the page's own or the native id that register_node
        // filled in.
        if (auto node = make_node(call, *kind, options, channel, 0))
            call.r.resolve(json::array({node->rid, node->id}));
    });
    // Turns the program's default menu into the same descriptors a page could write and builds
    // them with make_node, so that the result is made of ordinary nodes the page can look up and
    // change. No channel is passed on.
    c["create_default"] = command("create_default", [](const Call& call, const json&) {
        const Identity identity = identity_of(call.invocation.app);
        auto model = default_menu(identity.product_name, identity.version);
        if (!model) {
            call.r.reject(model.error().message());
            return;
        }
        json items = json::array();
        for (const auto& sub : model->submenus) {
            json children = json::array();
            for (const auto& item : sub.children) {
                // Anything that is not an Item with a known standard role ends up as a separator.
                std::string name = "Separator";
                for (const auto& standard : standard_item_names) {
                    if (item.kind == MenuItem::Kind::Item && standard.role == item.role)
                        name = standard.name;
                }
                children.push_back({{"kind", "Predefined"}, {"item", name}, {"text", item.text}});
            }
            items.push_back({{"kind", "Submenu"}, {"text", sub.text}, {"items", children}});
        }
        // The root is made at depth 0, the submenus at 1 and their items at 2, well within the
        // inline limit.
        if (auto node = make_node(call, NodeKind::Menu, {{"items", items}}, std::nullopt, 0))
            call.r.resolve(json::array({node->rid, node->id}));
    });
    c["append"] = command("append", [](const Call& call, const json& args) {
        insert_command(call, args, Placement::End);
    });
    c["prepend"] = command("prepend", [](const Call& call, const json& args) {
        insert_command(call, args, Placement::Front);
    });
    c["insert"] = command("insert", [](const Call& call, const json& args) {
        insert_command(call, args, Placement::At);
    });
    c["remove"] = command("remove", [](const Call& call, const json& args) {
        auto parent = node_arg(call, args);
        if (!parent)
            return;
        json item;
        if (!take(args, "item", call.command, item, call.r))
            return;
        // Starting at the depth limit lets only references through: a descriptor would be made at
        // depth 9 and is refused, so `remove` cannot create a node by accident.
        auto child = item_from(call, item, "item", std::nullopt, kMaxInlineDepth);
        if (!child)
            return;
        // Takes the item out of this menu only. Its entry in the resource table is untouched, so
        // its rid still works and it can be inserted again.
        if (!remove(*parent, *child)) {
            call.r.reject("the item is not in this menu");
            return;
        }
        changed(call);
        call.r.resolve(nullptr);
    });
    c["remove_at"] = command("remove_at", [](const Call& call, const json& args) {
        auto parent = node_arg(call, args);
        std::uint64_t position = 0;
        if (!parent || !take(args, "position", call.command, position, call.r))
            return;
        // A position past the end is no error here: it resolves to null, without a redraw.
        auto removed = remove_at(*parent, static_cast<std::size_t>(position));
        if (!removed) {
            call.r.resolve(nullptr);
            return;
        }
        changed(call);
        // `removed` keeps the node alive through this point. If the page had closed its own
        // handle, the parent may have been the last owner, and ref_of then files the node again.
        call.r.resolve(ref_of(call, removed));
    });
    c["items"] = command("items", [](const Call& call, const json& args) {
        auto parent = node_arg(call, args);
        if (!parent)
            return;
        json out = json::array();
        for (const auto& child : parent->children)
            out.push_back(ref_of(call, child));
        call.r.resolve(out);
    });
    c["get"] = command("get", [](const Call& call, const json& args) {
        auto parent = node_arg(call, args);
        std::string id;
        if (!parent || !take(args, "id", call.command, id, call.r))
            return;
        // Searches direct children only, not nested submenus. Ids need not be unique, and the
        // first match in menu order is the answer.
        for (const auto& child : parent->children) {
            if (child->id == id) {
                call.r.resolve(ref_of(call, child));
                return;
            }
        }
        call.r.resolve(nullptr);
    });
    c["text"] = command("text", [](const Call& call, const json& args) {
        if (auto node = node_arg(call, args))
            call.r.resolve(node->text);
    });
    c["set_text"] = command("set_text", [](const Call& call, const json& args) {
        auto node = node_arg(call, args);
        std::string text;
        if (!node || !take(args, "text", call.command, text, call.r))
            return;
        node->text = std::move(text);
        changed(call);
        call.r.resolve(nullptr);
    });
    c["is_enabled"] = command("is_enabled", [](const Call& call, const json& args) {
        if (auto node = node_arg(call, args))
            call.r.resolve(node->enabled);
    });
    c["set_enabled"] = command("set_enabled", [](const Call& call, const json& args) {
        auto node = node_arg(call, args);
        bool enabled = true;
        if (!node || !take(args, "enabled", call.command, enabled, call.r))
            return;
        node->enabled = enabled;
        changed(call);
        call.r.resolve(nullptr);
    });
    // Like node_arg, but also rejects nodes that are not a Check. It is captured by value below
    // because the handlers outlive this function.
    const auto check_node = [](const Call& call, const json& args) -> std::shared_ptr<Node> {
        auto node = node_arg(call, args);
        if (node && node->kind != NodeKind::Check) {
            call.r.reject(invalid_arg("rid", call.command, "expected a Check item"));
            return nullptr;
        }
        return node;
    };
    c["is_checked"] = command("is_checked", [check_node](const Call& call, const json& args) {
        if (auto node = check_node(call, args))
            call.r.resolve(node->checked);
    });
    c["set_checked"] = command("set_checked", [check_node](const Call& call, const json& args) {
        auto node = check_node(call, args);
        bool checked = false;
        if (!node || !take(args, "checked", call.command, checked, call.r))
            return;
        node->checked = checked;
        changed(call);
        call.r.resolve(nullptr);
    });
    c["set_accelerator"] = command("set_accelerator", [](const Call& call, const json& args) {
        auto node = node_arg(call, args);
        if (!node)
            return;
        // Predefined items and menus are refused: draw() copies an accelerator only for these
        // three kinds, so one set elsewhere would not show.
        if (node->kind != NodeKind::Item && node->kind != NodeKind::Check &&
            node->kind != NodeKind::Icon) {
            call.r.reject(invalid_arg("rid", call.command, "expected a menu item"));
            return;
        }
        std::optional<Accelerator> accelerator;
        if (!take_accelerator(call, args, accelerator))
            return;
        // An empty value is stored too, which removes the accelerator.
        node->accelerator = accelerator;
        changed(call);
        call.r.resolve(nullptr);
    });
    c["set_icon"] = command("set_icon", [](const Call& call, const json& args) {
        auto node = node_arg(call, args);
        if (!node)
            return;
        if (node->kind != NodeKind::Icon) {
            call.r.reject(invalid_arg("rid", call.command, "expected an Icon item"));
            return;
        }
        std::shared_ptr<const RgbaImage> icon;
        if (!take_icon(call, args, icon))
            return;
        node->icon = std::move(icon);
        changed(call);
        call.r.resolve(nullptr);
    });
    c["set_as_app_menu"] = command("set_as_app_menu", [](const Call& call, const json& args) {
        if (auto root = node_arg(call, args))
            show_as_menu_bar(call, root);
    });
    // On Linux the menu bar belongs to the window, and the program has the one window: the
    // window's menu and the application's are the same bar.
    c["set_as_window_menu"] = command("set_as_window_menu", [](const Call& call, const json& args) {
        auto root = node_arg(call, args);
        std::optional<std::string> window;
        if (!root || !take(args, "window", call.command, window, call.r))
            return;
        // The window is only checked for existence; the same bar is set whichever window is named.
        if (window && !call.invocation.app.get_window(*window)) {
            call.r.reject("window not found: " + *window);
            return;
        }
        show_as_menu_bar(call, root);
    });
    c["popup"] = command("popup", [](const Call& call, const json& args) {
        auto node = node_arg(call, args);
        std::optional<std::string> window;
        json at;
        if (!node || !take(args, "window", call.command, window, call.r))
            return;
        // Asks about the kind, not the number of children: insert() makes the same test on menus
        // that are still empty, so an empty Menu passes here as well.
        if (!node->has_children()) {
            call.r.reject(invalid_arg("rid", call.command, "expected a Menu or a Submenu"));
            return;
        }
        std::optional<std::pair<double, double>> position;
        if (auto it = args.find("at"); it != args.end() && !it->is_null()) {
            // {x, y}, or a position object of the page's dpi helpers ({type, x, y}).
            // Anything off every screen is refused rather than handed to the toolkit.
            const auto coordinate = [&](const char* key) {
                // For a value that is not an object, end() stands for "not found" and the check
                // fails without looking up a key. A "type" field is neither needed nor read.
                auto value = it->is_object() ? it->find(key) : it->end();
                return value != it->end() && value->is_number() &&
                       std::abs(value->get<double>()) <= 1e6;
            };
            if (!coordinate("x") || !coordinate("y")) {
                call.r.reject(invalid_arg("at", call.command, "expected a position {x, y}"));
                return;
            }
            // Indexing is allowed here because both keys were found above. Without "at" the
            // position stays empty and is passed to the backend that way.
            position = std::pair{(*it)["x"].get<double>(), (*it)["y"].get<double>()};
        }
        auto core = call.invocation.app.core();
        if (!core) {
            call.r.reject("the application has ended");
            return;
        }
        // Without a "window" the menu opens over the window the call came from. The node is drawn
        // into a value here, so later changes to the tree do not alter the popup already handed
        // over.
        auto shown = core->backend().popup_menu(window.value_or(call.invocation.window_label),
                                                to_menu_item(*node), position);
        if (!shown) {
            call.r.reject(shown.error().message());
            return;
        }
        call.r.resolve(nullptr);
    });
    // Registered so that a page gets a clear rejection. They bypass command(), needing neither
    // state nor table, and may capture `name` because it points to a string literal.
    for (const char* name : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"}) {
        c[name] = [name](const Invocation&, const json&, Responder r) {
            r.reject(std::string("`") + name + "` is not supported on this platform");
        };
    }
    return set;
}

} // namespace velto::kiln::menu
