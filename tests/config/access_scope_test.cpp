/*
 * Checks the table of granted commands and the URL patterns it carries, up to whether a concrete
 * address is admitted. A list written out by hand is compared with the resolved table, the grants
 * of each table row are compared with the patterns for this build, and the patterns are compiled
 * and tried on real and look-alike addresses. Lookup, name splitting, the opener's scope and the
 * permission catalogue are checked on their own. The web application's and staging origins come
 * from Config rather than from literals, so the checks follow the build's settings. The tests only
 * read what they share and need no order.
 */
#include "config/access_scope.h"
#include "config/config.h"
#include "url/url_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velto::config {
namespace {

// The granted commands, written out in full: a change to the catalogue or the capability that
// grants one command more or less shows here as a diff.
const std::map<std::string, std::vector<std::string>> expected_commands = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "kiln_version", "version"}},
    {"badge", {"clear", "set"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install", "state"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

// Builds full names such as plugin:badge|clear from the hand-written list and compares them with
// the table in both directions: a command granted but not listed fails, and so does one listed but
// not granted.
TEST(AccessScope, ResolvedTableHoldsExactlyTheGrantedCommands) {
    std::set<std::string> expected;
    for (const auto& [service, commands] : expected_commands)
        for (const auto& c : commands)
            expected.insert("plugin:" + service + "|" + c);

    std::vector<std::string> actual;
    for (const auto& row : resolved_commands())
        actual.push_back(row.name());
    // A set drops order and duplicates, so both are checked on the vector first; the sort check
    // alone would let two equal neighbours pass.
    EXPECT_TRUE(std::ranges::is_sorted(actual)) << "the table is searched by name";
    EXPECT_EQ(std::set<std::string>(actual.begin(), actual.end()).size(), actual.size());
    EXPECT_EQ(std::set<std::string>(actual.begin(), actual.end()), expected);
}

// The remote grants in order, then local content; the development servers' two patterns only in a
// build that includes them.
TEST(AccessScope, EveryCommandCarriesTheGrantsInOrder) {
    const auto& config = Config::get();
    const std::vector<std::string> configured = {config.web_app_origin + "/*",
                                                 config.staging_origin + "/*"};
    std::vector<std::string> with_development = configured;
    with_development.insert(with_development.end(),
                            {"http://localhost:*/*", "http://127.0.0.1:*/*"});
    auto texts = [](std::span<const std::string_view> patterns) {
        return std::vector<std::string>(patterns.begin(), patterns.end());
    };
    // Both variants are asked for explicitly, so they are tested in any build; after these two
    // lines the setting of this build decides.
    EXPECT_EQ(texts(remote_url_patterns(DevelopmentOrigins::Excluded)), configured);
    EXPECT_EQ(texts(remote_url_patterns(DevelopmentOrigins::Included)), with_development);

    const std::vector<std::string> patterns =
        texts(remote_url_patterns(config.development_origins));
    EXPECT_EQ(texts(capability().remote_urls), patterns);
    for (const auto& row : resolved_commands()) {
        SCOPED_TRACE(row.name());
        // One grant per remote pattern plus one local grant: 3 without the development servers, 5
        // with them. The count is asserted first because the loop tells from the position which
        // grant to expect, and the last one must be local with no pattern.
        ASSERT_EQ(row.grants.size(), patterns.size() + 1);
        for (size_t i = 0; i < row.grants.size(); ++i) {
            const Grant& g = row.grants[i];
            if (i < patterns.size()) {
                EXPECT_EQ(g.context, GrantContext::Remote);
                EXPECT_EQ(g.url_pattern, patterns[i]);
            } else {
                EXPECT_EQ(g.context, GrantContext::Local);
                EXPECT_TRUE(g.url_pattern.empty());
            }
            ASSERT_EQ(g.windows.size(), 1u);
            EXPECT_EQ(g.windows[0], "main");
            EXPECT_TRUE(g.webviews.empty());
        }
    }
}

// What the remote grants buy: the web application and its staging deployment may call commands;
// a host that merely resembles them may not, nor the same host over plain http. A local
// development server may only in a build that includes them: any local user can serve one.
TEST(AccessScope, RemoteGrantsAdmitTheWebApplicationAndNoLookAlike) {
    const auto& config = Config::get();
    const std::string app = config.web_app_origin;
    const std::string app_host(config.web_app_host());
    const std::string staging = config.staging_origin;
    auto compile = [](std::span<const std::string_view> texts) {
        std::vector<url::URLPattern> patterns;
        for (auto text : texts) {
            auto pattern = url::URLPattern::create(text);
            // A pattern that does not compile is reported and left out, so that the rest can still
            // be tried and an empty result is not dereferenced.
            EXPECT_TRUE(pattern) << text;
            if (pattern)
                patterns.push_back(std::move(*pattern));
        }
        return patterns;
    };
    // Compiling both sets lets each address be judged with and without the development servers,
    // whatever this build includes.
    const auto without = compile(remote_url_patterns(DevelopmentOrigins::Excluded));
    const auto with = compile(remote_url_patterns(DevelopmentOrigins::Included));
    struct Row {
        std::string frame_url;
        bool allowed_without_development;
        bool allowed_with_development;
    };
    // A test build's web application lives on loopback, where the development-server grant
    // admits plain http on its host too.
    const bool app_on_loopback =
        url::URLPattern::create("http://127.0.0.1:*/*")->test("http://" + app_host + "/");
    // The localhost row without a port passes because the port wildcard also matches an absent
    // port. In the row with a user name, the real host is what follows the @, and the
    // application's host is only text in the path. The development patterns are plain http, so
    // https on localhost fails, and a longer name that begins with localhost fails because the
    // whole host has to match.
    const Row rows[] = {
        {app + "/", true, true},
        {app + "/feed?tab=1#top", true, true},
        {staging + "/posts/7", true, true},
        {"http://localhost:1420/", false, true},
        {"http://localhost/", false, true},
        {"http://127.0.0.1:5173/index.html", false, true},
        {"https://" + app_host + ".evil.test/", false, false},
        {"https://evil-" + app_host + "/", false, false},
        {"https://user@evil.test/" + app_host, false, false},
        {"https://localhost:1420/", false, false},
        {"http://localhost.evil.test:1420/", false, false},
        {"kiln://localhost/index.html", false, false},
        {"http://" + app_host + "/", false, app_on_loopback},
    };
    auto admitted = [](const std::vector<url::URLPattern>& patterns, const std::string& url) {
        return std::ranges::any_of(patterns, [&](const url::URLPattern& p) { return p.test(url); });
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame_url);
        EXPECT_EQ(admitted(without, row.frame_url), row.allowed_without_development);
        EXPECT_EQ(admitted(with, row.frame_url), row.allowed_with_development);
    }
}

// Lookup is by the exact full name: another case, a trailing space, a missing prefix or a further
// bar finds nothing. A command that exists but is not granted gives a null pointer too, so a
// caller cannot tell the two cases apart from the result.
TEST(AccessScope, FindCommand) {
    struct Row {
        std::string name;
        bool found;
    };
    const Row rows[] = {
        {"plugin:deep-link|get_current", true},
        {"plugin:dialog|message", true},
        {"plugin:app|version", true},
        {"plugin:window|title", true},
        {"plugin:window|internal_toggle_maximize", true},
        // Defined by their services but not granted.
        {"plugin:deep-link|register", false},
        {"plugin:window|set_size", false},
        {"plugin:window|close", false},
        {"plugin:webview|create_webview_window", false},
        {"plugin:app|set_app_theme", false},
        // Not granted permission names or shapes that only resemble commands.
        {"plugin:dialog|ask", false},
        {"plugin:dialog|confirm", false},
        {"plugin:opener|open_path", false},
        {"app|version", false},
        {"version", false},
        {"plugin:app|", false},
        {"plugin:|version", false},
        {"plugin:app|version|x", false},
        {"plugin:app|version ", false},
        {"plugin:APP|version", false},
        {"Plugin:app|version", false},
        {"plugin:app-|version", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ResolvedCommand* found = find_command(row.name);
        EXPECT_EQ(found != nullptr, row.found);
        if (found) {
            // Comparing names catches a search that stops at a neighbouring row instead of the
            // right one.
            EXPECT_EQ(found->name(), row.name);
        }
    }
    // Tries every entry, the first and the last included, which are the edges of a search in a
    // sorted table. Comparing addresses means the lookup has to return the table's own row, not a
    // copy.
    for (const auto& row : resolved_commands())
        EXPECT_EQ(find_command(row.name()), &row) << row.name();
}

// The service is the text between plugin: and the bar, and the command is what follows the bar, so
// deep-link keeps its hyphen. A missing prefix, a missing bar or an empty part on either side
// gives no result.
TEST(AccessScope, SplitCommandName) {
    const auto parts = split_command_name("plugin:deep-link|get_current");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->service, "deep-link");
    EXPECT_EQ(parts->command, "get_current");
    for (const char* bad : {"deep-link|get_current", "plugin:deep-link", "plugin:|x", "plugin:x|"})
        EXPECT_FALSE(split_command_name(bad)) << bad;
}

TEST(AccessScope, OpenerGlobalScope) {
    const GlobalScope opener = global_scope("opener");
    EXPECT_EQ(std::vector<std::string_view>(opener.allow.begin(), opener.allow.end()),
              (std::vector<std::string_view>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(opener.deny.empty());
    // A service without a scope and a name that is no service at all give the same answer, two
    // empty lists.
    for (const char* service : {"dialog", "app", "window", "updater", "nonexistent"}) {
        SCOPED_TRACE(service);
        EXPECT_TRUE(global_scope(service).allow.empty());
        EXPECT_TRUE(global_scope(service).deny.empty());
    }
}

TEST(AccessScope, CapabilityAndCatalogue) {
    const Capability& cap = capability();
    ASSERT_EQ(cap.windows.size(), 1u);
    EXPECT_EQ(cap.windows[0], "main");
    EXPECT_TRUE(cap.webviews.empty());
    EXPECT_TRUE(cap.local);
    EXPECT_EQ(
        std::vector<std::string_view>(cap.permissions.begin(), cap.permissions.end()),
        (std::vector<std::string_view>{"core:default", "deep-link:default", "dialog:default",
                                       "opener:default", "updater:default", "badge:default"}));

    // Every service of the table has a catalogue entry defining an allow and a deny permission for
    // each of its commands, and a default set.
    const auto ids = permission_identifiers();
    const std::set<std::string> id_set(ids.begin(), ids.end());
    // The set holds each identifier once, so a size smaller than the list's means a duplicate.
    EXPECT_EQ(id_set.size(), ids.size()) << "duplicate permission identifier";
    EXPECT_TRUE(id_set.contains("core:default"));
    for (const auto& service : permission_catalogue()) {
        SCOPED_TRACE(service.service);
        // Identifiers are built from the prefix, not from the service's name: those of the window
        // commands start with core:window.
        EXPECT_TRUE(id_set.contains(std::string(service.prefix) + ":default"));
        EXPECT_FALSE(service.default_set.empty());
        for (auto command : service.commands) {
            // Command names use underscores and identifiers use hyphens, so set_size has to become
            // set-size before it is looked up as core:window:deny-set-size.
            std::string kebab(command);
            std::ranges::replace(kebab, '_', '-');
            EXPECT_TRUE(id_set.contains(std::string(service.prefix) + ":allow-" + kebab));
            EXPECT_TRUE(id_set.contains(std::string(service.prefix) + ":deny-" + kebab));
        }
    }
    // An identifier in the catalogue is not a grant: dialog:allow-ask exists here, while the
    // lookup test expects plugin:dialog|ask to be absent from the table.
    for (const char* id : {"dialog:allow-ask", "dialog:deny-confirm", "opener:allow-default-urls",
                           "core:window:deny-set-size", "deep-link:allow-register"})
        EXPECT_TRUE(id_set.contains(id)) << id;
}

} // namespace
} // namespace velto::config
