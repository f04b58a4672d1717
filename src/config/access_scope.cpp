/*
 * Holds the permission data of the program and turns it into the tables that the lookup functions
 * answer from. Constant evaluation expands the capability's permissions through the catalogue:
 * apply_identifier finds the service, apply_permission collects commands and scope URLs, and
 * resolve removes denied and repeated entries and sorts the rest. The results are copied into
 * fixed arrays, with one shared list of grants behind each command row. At run time find_command
 * splits a name and searches the sorted table, while global_scope cuts a run out of the scope
 * URLs. Both depend on the order resolve leaves behind.
 */
#include "config/access_scope.h"

#include "config/build_settings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace velto::config {

namespace {

using SV = std::string_view;

// --- The permission catalogue ------------------------------------------------------------------
// Every command each service defines. A command's permissions are implicit: "allow-" and "deny-"
// followed by its name with '_' written '-'. Commands a service defines but the capability does
// not grant (window mutators, webview creation, deep-link registration) are listed so that the
// catalogue is complete and a capability added later could name them.

constexpr SV app_commands[] = {"version",           "name",
                               "kiln_version",      "identifier",
                               "bundle_type",       "supports_multiple_windows",
                               "register_listener", "remove_listener",
                               "app_show",          "app_hide",
                               "set_app_theme"};
// Leaves out app_show, app_hide and set_app_theme. The capability names no other permission for
// them, so they get no row in the resolved table and find_command returns nullptr for
// "plugin:app|app_show".
constexpr SV app_default[] = {"allow-version",           "allow-name",
                              "allow-kiln-version",      "allow-identifier",
                              "allow-bundle-type",       "allow-supports-multiple-windows",
                              "allow-register-listener", "allow-remove-listener"};

constexpr SV event_commands[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr SV event_default[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

constexpr SV image_commands[] = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr SV image_default[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                "allow-size"};

constexpr SV menu_commands[] = {"new",
                                "append",
                                "prepend",
                                "insert",
                                "remove",
                                "remove_at",
                                "items",
                                "get",
                                "popup",
                                "create_default",
                                "set_as_app_menu",
                                "set_as_window_menu",
                                "text",
                                "set_text",
                                "is_enabled",
                                "set_enabled",
                                "set_accelerator",
                                "set_as_windows_menu_for_nsapp",
                                "set_as_help_menu_for_nsapp",
                                "is_checked",
                                "set_checked",
                                "set_icon"};
constexpr SV menu_default[] = {"allow-new",
                               "allow-append",
                               "allow-prepend",
                               "allow-insert",
                               "allow-remove",
                               "allow-remove-at",
                               "allow-items",
                               "allow-get",
                               "allow-popup",
                               "allow-create-default",
                               "allow-set-as-app-menu",
                               "allow-set-as-window-menu",
                               "allow-text",
                               "allow-set-text",
                               "allow-is-enabled",
                               "allow-set-enabled",
                               "allow-set-accelerator",
                               "allow-set-as-windows-menu-for-nsapp",
                               "allow-set-as-help-menu-for-nsapp",
                               "allow-is-checked",
                               "allow-set-checked",
                               "allow-set-icon"};

constexpr SV path_commands[] = {"resolve_directory", "resolve", "normalize", "join",
                                "dirname",           "extname", "basename",  "is_absolute"};
constexpr SV path_default[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr SV resources_commands[] = {"close"};
constexpr SV resources_default[] = {"allow-close"};

constexpr SV tray_commands[] = {"new",
                                "get_by_id",
                                "remove_by_id",
                                "set_icon",
                                "set_menu",
                                "set_tooltip",
                                "set_title",
                                "set_visible",
                                "set_temp_dir_path",
                                "set_icon_as_template",
                                "set_icon_with_as_template",
                                "set_show_menu_on_left_click"};
constexpr SV tray_default[] = {"allow-new",
                               "allow-get-by-id",
                               "allow-remove-by-id",
                               "allow-set-icon",
                               "allow-set-menu",
                               "allow-set-tooltip",
                               "allow-set-title",
                               "allow-set-visible",
                               "allow-set-temp-dir-path",
                               "allow-set-icon-as-template",
                               "allow-set-icon-with-as-template",
                               "allow-set-show-menu-on-left-click"};

constexpr SV webview_commands[] = {
    "get_all_webviews",     "webview_position",      "webview_size",    "internal_toggle_devtools",
    "create_webview",       "create_webview_window", "webview_close",   "set_webview_size",
    "set_webview_position", "set_webview_focus",     "set_webview_zoom"};
constexpr SV webview_default[] = {"allow-get-all-webviews", "allow-webview-position",
                                  "allow-webview-size", "allow-internal-toggle-devtools"};

constexpr SV window_commands[] = {
    // Queries.
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
    "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
    "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
    "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
    "internal_toggle_maximize",
    // Changes to the window.
    "create", "close", "destroy", "show", "hide", "minimize", "unminimize", "maximize",
    "unmaximize", "toggle_maximize", "center", "set_focus", "set_title", "set_size", "set_min_size",
    "set_max_size", "set_position", "set_resizable", "set_decorations", "set_always_on_top",
    "set_fullscreen", "set_theme", "start_dragging"};
// Matches the first group of window_commands entry for entry. The second group, from create to
// start_dragging, stays out of the resolved table. Adding a command to window_commands alone
// therefore grants nothing; it must also be named here or in the capability.
constexpr SV window_default[] = {"allow-get-all-windows",    "allow-scale-factor",
                                 "allow-inner-position",     "allow-outer-position",
                                 "allow-inner-size",         "allow-outer-size",
                                 "allow-is-fullscreen",      "allow-is-minimized",
                                 "allow-is-maximized",       "allow-is-focused",
                                 "allow-is-decorated",       "allow-is-resizable",
                                 "allow-is-maximizable",     "allow-is-minimizable",
                                 "allow-is-closable",        "allow-is-visible",
                                 "allow-is-enabled",         "allow-title",
                                 "allow-current-monitor",    "allow-primary-monitor",
                                 "allow-monitor-from-point", "allow-available-monitors",
                                 "allow-cursor-position",    "allow-theme",
                                 "allow-is-always-on-top",   "allow-activity-name",
                                 "allow-scene-identifier",   "allow-internal-toggle-maximize"};

constexpr SV deep_link_commands[] = {"get_current", "register", "unregister", "is_registered"};
constexpr SV deep_link_default[] = {"allow-get-current"};

// Ask and confirm are dialog kinds served by the one `message` command.
constexpr SV dialog_commands[] = {"message", "open", "save"};
// A named array because the spans in dialog_extras only refer to their elements, so the storage
// has to outlive them.
constexpr SV dialog_message[] = {"message"};
// Fields are positional: identifier, allowed commands, denied commands, allowed URLs, denied URLs.
// Since all four entries act on the same command, naming "deny-ask" in the capability would remove
// message altogether, and with it plain messages and confirm, because resolve lets a denial win
// over a grant.
constexpr ExtraPermission dialog_extras[] = {
    {"allow-ask", dialog_message, {}, {}, {}},
    {"deny-ask", {}, dialog_message, {}, {}},
    {"allow-confirm", dialog_message, {}, {}, {}},
    {"deny-confirm", {}, dialog_message, {}, {}},
};
constexpr SV dialog_default[] = {"allow-message", "allow-save", "allow-open", "allow-ask",
                                 "allow-confirm"};

constexpr SV opener_commands[] = {"open_url", "reveal_item_in_dir"};
constexpr SV opener_default_urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
// Grants no command. It only adds the four patterns to the opener's allow scope, which is why the
// default set below names it next to "allow-open-url".
constexpr ExtraPermission opener_extras[] = {
    {"allow-default-urls", {}, {}, opener_default_urls, {}},
};
constexpr SV opener_default[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                 "allow-default-urls"};

constexpr SV updater_commands[] = {"check", "download", "install", "download_and_install", "state"};
constexpr SV updater_default[] = {"allow-check", "allow-download", "allow-install",
                                  "allow-download-and-install", "allow-state"};

// The launcher entry's count: for the application's own pages, like every grant of the capability.
constexpr SV badge_commands[] = {"set", "clear"};
constexpr SV badge_default[] = {"allow-set", "allow-clear"};

// The first column is the name used in commands, the second the one used in permissions, so
// "plugin:window|title" is granted by "core:window:allow-title". Prefixes must be unique, because
// service_by_prefix stops at the first match. The order of rows does not affect the command table,
// which is sorted later, but permission_identifiers follows it.
constexpr ServiceCatalogue catalogue[] = {
    {"app", "core:app", app_commands, {}, app_default},
    {"event", "core:event", event_commands, {}, event_default},
    {"image", "core:image", image_commands, {}, image_default},
    {"menu", "core:menu", menu_commands, {}, menu_default},
    {"path", "core:path", path_commands, {}, path_default},
    {"resources", "core:resources", resources_commands, {}, resources_default},
    {"tray", "core:tray", tray_commands, {}, tray_default},
    {"webview", "core:webview", webview_commands, {}, webview_default},
    {"window", "core:window", window_commands, {}, window_default},
    {"deep-link", "deep-link", deep_link_commands, {}, deep_link_default},
    {"dialog", "dialog", dialog_commands, dialog_extras, dialog_default},
    {"opener", "opener", opener_commands, opener_extras, opener_default},
    {"updater", "updater", updater_commands, {}, updater_default},
    {"badge", "badge", badge_commands, {}, badge_default},
};

// The one set that spans services.
constexpr SV core_default_identifier = "core:default";
// Entries are full identifiers that go back through apply_identifier, unlike the sets above, whose
// names carry no prefix. A new service with a "core:" prefix is not covered by "core:default"
// until it is listed here.
constexpr SV core_default_set[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// --- The capability ----------------------------------------------------------------------------

template<std::size_t N> constexpr std::array<char, N + 2> with_any_path(const char (&origin)[N]) {
    std::array<char, N + 2> out{};
    for (std::size_t i = 0; i + 1 < N; ++i)
        out[i] = origin[i];
    out[N - 1] = '/';
    out[N] = '*';
    out[N + 1] = '\0';
    return out;
}

// Drops the trailing NUL that with_any_path writes; otherwise it would count as a character of the
// pattern. The view refers to the array, so the array must have static storage, as the two
// patterns below do.
template<std::size_t N> constexpr SV view_of(const std::array<char, N>& text) {
    return SV(text.data(), N - 1);
}

constexpr auto web_app_pattern = with_any_path(build_settings::web_app_origin);
constexpr auto staging_pattern = with_any_path(build_settings::staging_origin);

constexpr SV capability_windows[] = {"main"};
// The development servers' patterns come last, and only a development build grants them: any local
// user can serve a page on a loopback port.
constexpr SV remote_urls_with_development[] = {view_of(web_app_pattern), view_of(staging_pattern),
                                               development_url_patterns[0],
                                               development_url_patterns[1]};
// The count 2 relies on the order of the list above: the web application and staging come first.
// Inserting a pattern before or between them would push one of the two out of this list, and
// moving a development pattern forward would let it into builds that should not grant it.
constexpr std::span<const SV> remote_urls_without_development =
    std::span<const SV>(remote_urls_with_development).first(2);
// This choice is made when the program is built and feeds the grants in the resolved table.
// remote_url_patterns can return either list, but calling it does not change what is granted.
constexpr std::span<const SV> capability_remote_urls =
    build_settings::development_origins ? std::span<const SV>(remote_urls_with_development)
                                        : remote_urls_without_development;
constexpr SV capability_permissions[] = {core_default_identifier, "deep-link:default",
                                         "dialog:default",        "opener:default",
                                         "updater:default",       "badge:default"};
// Positional fields: identifier, windows, web views, local, remote URLs, permissions. The empty
// third field means that the grants do not restrict the web view, and `true` adds a grant for
// local content after the remote ones.
constexpr Capability the_capability{
    "default", capability_windows, {}, true, capability_remote_urls, capability_permissions,
};

// --- Resolution, by constant evaluation ---------------------------------------------------------
// A `throw` below is reached only for a catalogue or capability mistake; during constant
// evaluation it is a compile error naming this file.

struct Key {
    SV service;
    SV command;
};

// Byte order of "service|command" without building the string.
constexpr int compare_keys(Key a, Key b) {
    // Yields the character at index i of the joined text. For {"app", "name"}, indexes 0 to 2 come
    // from the service, 3 is '|', and 4 becomes index 0 of the command. The cast to unsigned char
    // keeps bytes from 0x80 up above ASCII, and keeps 0xFF apart from the end marker -1 where char
    // is signed.
    auto at = [](Key k, std::size_t i) -> int {
        if (i < k.service.size())
            return static_cast<unsigned char>(k.service[i]);
        if (i == k.service.size())
            return '|';
        i -= k.service.size() + 1;
        return i < k.command.size() ? static_cast<unsigned char>(k.command[i]) : -1;
    };
    const std::size_t length_a = a.service.size() + 1 + a.command.size();
    const std::size_t length_b = b.service.size() + 1 + b.command.size();
    // Runs to the longer length so that a key that is a prefix of another sorts first.
    // "event|emit" and "event|emit_to" agree on ten characters; at index 10 the first gives -1 and
    // the second '_', so the first is less.
    for (std::size_t i = 0; i < std::max(length_a, length_b); ++i) {
        const int x = i < length_a ? at(a, i) : -1;
        const int y = i < length_b ? at(b, i) : -1;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

constexpr bool key_less(Key a, Key b) {
    return compare_keys(a, b) < 0;
}

// "allow-get-current" names "get_current" under the verb "allow-".
constexpr bool names_command(SV permission, SV verb, SV command) {
    // The exact length check keeps "allow-set-icon-as-template" from matching the command
    // set_icon, and it also keeps the index in the loop below within the permission.
    if (!permission.starts_with(verb) || permission.size() != verb.size() + command.size())
        return false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char expected = command[i] == '_' ? '-' : command[i];
        if (permission[verb.size() + i] != expected)
            return false;
    }
    return true;
}

// One URL pattern of a service's global scope; `allow` tells whether it belongs to the allow or
// the deny list.
struct ScopeRow {
    SV service;
    bool allow = true;
    SV url;
};

// Collects what the permissions name, in the order they are applied and with duplicates. resolve
// then replaces `allowed` and `scope` with their final form, while `denied` stays as collected.
// The views refer to the static catalogue data, so they remain valid after the vectors are gone.
struct Resolution {
    std::vector<Key> allowed;
    std::vector<Key> denied;
    std::vector<ScopeRow> scope;
};

// Returns a pointer into the static catalogue, or nullptr when no row has exactly this prefix.
// "core" alone matches nothing, which is why "core:default" is handled separately.
constexpr const ServiceCatalogue* service_by_prefix(SV prefix) {
    for (const auto& s : catalogue)
        if (s.prefix == prefix)
            return &s;
    return nullptr;
}

constexpr bool service_defines(const ServiceCatalogue& s, SV command) {
    return std::ranges::find(s.commands, command) != s.commands.end();
}

// Adds the effect of one permission, named without its prefix, to `r`. The name is tried as the
// default set, then as an extra permission, then as the implicit pair of each command. An extra
// permission that shares a name with an implicit one would therefore replace it.
constexpr void apply_permission(const ServiceCatalogue& s, SV name, Resolution& r) {
    // Members of a default set are applied to the same service, so a set can use its extra
    // permissions, as the dialog set does with "allow-ask", but cannot reach into another service.
    if (name == "default") {
        for (SV p : s.default_set)
            apply_permission(s, p, r);
        return;
    }
    for (const auto& extra : s.extra_permissions) {
        if (extra.identifier != name)
            continue;
        for (SV c : extra.allow_commands) {
            // Extra permissions spell out command names by hand, so they need this check. The
            // implicit pairs further down are derived from the command list itself and cannot name
            // a missing command.
            if (!service_defines(s, c))
                throw "permission names a command its service does not define";
            r.allowed.push_back({s.service, c});
        }
        for (SV c : extra.deny_commands) {
            if (!service_defines(s, c))
                throw "permission names a command its service does not define";
            r.denied.push_back({s.service, c});
        }
        for (SV u : extra.scope_allow)
            r.scope.push_back({s.service, true, u});
        for (SV u : extra.scope_deny)
            r.scope.push_back({s.service, false, u});
        return;
    }
    for (SV c : s.commands) {
        if (names_command(name, "allow-", c)) {
            r.allowed.push_back({s.service, c});
            return;
        }
        if (names_command(name, "deny-", c)) {
            r.denied.push_back({s.service, c});
            return;
        }
    }
    throw "unknown permission";
}

// Splits a full identifier into service prefix and permission name and applies it.
constexpr void apply_identifier(SV identifier, Resolution& r) {
    // Has to come before the split: "core:default" would otherwise be read as the permission
    // "default" of a service with the prefix "core", which does not exist, and stop the build.
    if (identifier == core_default_identifier) {
        for (SV p : core_default_set)
            apply_identifier(p, r);
        return;
    }
    // The last colon is the right one because prefixes may contain a colon themselves.
    // "core:window:default" splits into "core:window" and "default"; the first colon would give
    // "core" and "window:default".
    const auto colon = identifier.rfind(':');
    if (colon == SV::npos)
        throw "permission identifier without a service prefix";
    const ServiceCatalogue* s = service_by_prefix(identifier.substr(0, colon));
    if (!s)
        throw "permission of an unknown service";
    apply_permission(*s, identifier.substr(colon + 1), r);
}

// Applies all permissions of the capability first and filters afterwards, so a denial takes effect
// wherever it stands in the list, even before the permission that grants the command.
constexpr Resolution resolve() {
    Resolution r;
    for (SV p : the_capability.permissions)
        apply_identifier(p, r);
    // Repeats are normal here. The dialog defaults add message three times, through
    // "allow-message", "allow-ask" and "allow-confirm", and one key remains. command_count is
    // taken from this list, so leftover repeats would become extra rows.
    std::vector<Key> granted;
    for (const Key& k : r.allowed) {
        auto same = [&](const Key& d) { return compare_keys(d, k) == 0; };
        const bool denied = std::ranges::any_of(r.denied, same);
        const bool seen = std::ranges::any_of(granted, same);
        if (!denied && !seen)
            granted.push_back(k);
    }
    // find_command runs a binary search with the same key_less. Sorting by another order would
    // make it miss commands that are granted.
    std::ranges::sort(granted, key_less);
    r.allowed = std::move(granted);

    // Scope entries grouped by service, allow before deny, first occurrence kept.
    std::vector<ScopeRow> scope;
    for (const ScopeRow& row : r.scope) {
        const bool seen = std::ranges::any_of(scope, [&](const ScopeRow& s) {
            return s.service == row.service && s.allow == row.allow && s.url == row.url;
        });
        if (!seen)
            scope.push_back(row);
    }
    // Insertion sort: stable, and usable in constant evaluation (std::stable_sort is not).
    auto before = [](const ScopeRow& a, const ScopeRow& b) {
        if (a.service != b.service)
            return a.service < b.service;
        return a.allow && !b.allow;
    };
    // A row moves forward only while it sorts strictly before its neighbour, so patterns of the
    // same service and kind keep the order they have in the catalogue. The test j > 0 comes first
    // because j - 1 would wrap around at zero.
    for (std::size_t i = 1; i < scope.size(); ++i)
        for (std::size_t j = i; j > 0 && before(scope[j], scope[j - 1]); --j)
            std::swap(scope[j], scope[j - 1]);
    // Entries of one service and one kind now lie next to each other, which scope_entries relies
    // on when it returns them as a single span.
    r.scope = std::move(scope);
    return r;
}

// Memory allocated during constant evaluation must be released before it ends, so a vector cannot
// be kept as a constant. The sizes are computed first, and resolve runs again to fill arrays of
// that size. It has no inputs but constants, so each run gives the same result.
constexpr std::size_t command_count = resolve().allowed.size();
constexpr std::size_t scope_count = resolve().scope.size();
// One grant for each remote pattern plus one for local content: three without the development
// patterns, five with them.
constexpr std::size_t grant_count =
    the_capability.remote_urls.size() + (the_capability.local ? 1 : 0);

// Each capability context becomes one grant: its remote patterns in order, then local content.
constexpr std::array<Grant, grant_count> capability_grants = [] {
    std::array<Grant, grant_count> grants{};
    std::size_t i = 0;
    for (SV pattern : the_capability.remote_urls)
        grants[i++] =
            Grant{GrantContext::Remote, pattern, the_capability.windows, the_capability.webviews};
    if (the_capability.local)
        grants[i++] =
            Grant{GrantContext::Local, {}, the_capability.windows, the_capability.webviews};
    return grants;
}();

// All rows share the one capability_grants array, so the commands differ in name but not in who
// may call them. Giving a command grants of its own would need a second array with static storage
// for its span to refer to.
constexpr std::array<ResolvedCommand, command_count> resolved_table = [] {
    std::array<ResolvedCommand, command_count> table{};
    const auto keys = resolve().allowed;
    for (std::size_t i = 0; i < command_count; ++i)
        table[i] = ResolvedCommand{keys[i].service, keys[i].command, capability_grants};
    return table;
}();

constexpr std::array<ScopeRow, scope_count> scope_rows = [] {
    std::array<ScopeRow, scope_count> rows{};
    const auto scope = resolve().scope;
    std::ranges::copy(scope, rows.begin());
    return rows;
}();

// A separate array because a span of string views needs them side by side in memory, and in
// scope_rows each URL sits between other fields. Index i means the same entry in both arrays.
constexpr std::array<SV, scope_count> scope_urls = [] {
    std::array<SV, scope_count> urls{};
    for (std::size_t i = 0; i < scope_count; ++i)
        urls[i] = scope_rows[i].url;
    return urls;
}();

// Finds the first row of the service and kind and counts the matches, then cuts the same range out
// of scope_urls. This is correct only because matching rows are adjacent. For "opener" and allow
// it returns the four default patterns in catalogue order; for "opener" and deny it returns an
// empty span.
std::span<const SV> scope_entries(SV service, bool allow) {
    std::size_t first = scope_count, count = 0;
    for (std::size_t i = 0; i < scope_count; ++i) {
        if (scope_rows[i].service == service && scope_rows[i].allow == allow) {
            // scope_count stands for "nothing found yet", since it is one past the last valid
            // index.
            if (first == scope_count)
                first = i;
            ++count;
        }
    }
    if (count == 0)
        return {};
    return std::span<const SV>(scope_urls).subspan(first, count);
}

} // namespace

// Builds the full form that find_command accepts, such as "plugin:deep-link|get_current", in a new
// string on each call.
std::string ResolvedCommand::name() const {
    std::string text = "plugin:";
    text.append(service).append("|").append(command);
    return text;
}

std::span<const ResolvedCommand> resolved_commands() {
    return resolved_table;
}

// The returned views refer to the caller's text, so they must not outlive it. Only the shape is
// checked here: "plugin:foo|bar" splits well although no such service exists, and find_command is
// what rejects it.
std::optional<CommandName> split_command_name(std::string_view name) {
    constexpr SV prefix = "plugin:";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    // The first bar separates the parts, so further bars stay in the command: "plugin:a|b|c" gives
    // "a" and "b|c". An empty service ("plugin:|x") or an empty command ("plugin:app|") is
    // refused.
    const auto bar = name.find('|');
    if (bar == SV::npos || bar == 0 || bar + 1 == name.size())
        return std::nullopt;
    return CommandName{name.substr(0, bar), name.substr(bar + 1)};
}

const ResolvedCommand* find_command(std::string_view name) {
    const auto parts = split_command_name(name);
    if (!parts)
        return nullptr;
    const Key key{parts->service, parts->command};
    // The projection turns each row into a Key, so the search compares in the order the table was
    // sorted by and needs no string to be built.
    const auto it = std::ranges::lower_bound(resolved_table, key, key_less, [](const auto& row) {
        return Key{row.service, row.command};
    });
    // lower_bound gives the first row not less than the key, which may be a different command or
    // the end of the table. "plugin:app|app_show" would land on the next granted command without
    // this comparison.
    if (it == resolved_table.end() || compare_keys(Key{it->service, it->command}, key) != 0)
        return nullptr;
    // The row belongs to the static table, so the pointer stays valid for the whole run and the
    // caller must not free it.
    return &*it;
}

// An unknown service and a service without scope entries give the same result, two empty lists, so
// the caller cannot tell them apart from this alone.
GlobalScope global_scope(std::string_view service) {
    return GlobalScope{scope_entries(service, true), scope_entries(service, false)};
}

const Capability& capability() {
    return the_capability;
}

std::span<const std::string_view> remote_url_patterns(DevelopmentOrigins development) {
    return development == DevelopmentOrigins::Included
               ? std::span<const SV>(remote_urls_with_development)
               : remote_urls_without_development;
}

std::span<const ServiceCatalogue> permission_catalogue() {
    return catalogue;
}

// The list is built on the first call and kept until the program ends. Initialization of a local
// static runs once even if several threads call at the same time, and later calls return a span
// over the same strings.
std::span<const std::string> permission_identifiers() {
    static const std::vector<std::string> identifiers = [] {
        std::vector<std::string> out;
        // Must write command names the same way names_command compares them, or this list would
        // show identifiers that apply_permission does not accept.
        auto kebab = [](SV command) {
            std::string text(command);
            std::ranges::replace(text, '_', '-');
            return text;
        };
        // Each service contributes its default set, then an allow and deny pair for each command,
        // then its extra permissions. The list covers what could be granted, not what the
        // capability grants: "core:window:allow-close" is in it although window|close has no row
        // in the table.
        for (const auto& s : catalogue) {
            const std::string prefix = std::string(s.prefix) + ":";
            out.push_back(prefix + "default");
            for (SV c : s.commands) {
                out.push_back(prefix + "allow-" + kebab(c));
                out.push_back(prefix + "deny-" + kebab(c));
            }
            for (const auto& extra : s.extra_permissions)
                out.push_back(prefix + std::string(extra.identifier));
        }
        // Added by hand because it belongs to no single catalogue row.
        out.emplace_back(core_default_identifier);
        return out;
    }();
    return identifiers;
}

} // namespace velto::config
