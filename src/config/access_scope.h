#pragma once
// The access scope: which native commands pages may call, from where, and what the opener may
// open. Everything here is a constant of the build. The capability and the permission catalogue
// are written as data in access_scope.cpp and resolved into the command table by constant
// evaluation, so a catalogue typo (an unknown permission, a set naming a missing command) stops
// the build instead of silently granting less or more.
//
// All functions are pure lookups over static data: callable from any thread, no allocation
// except where a std::string is returned.
//
// This file decides nothing by itself: the bridge applies the grants (window glob, URL pattern,
// local content) to a caller, and the opener matches its global scope against a URL.

#include "config/development_origins.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::config {

enum class GrantContext { Remote, Local };

// One way in which a command may be called.
struct Grant {
    GrantContext context = GrantContext::Local;
    // URL Pattern (WHATWG) the caller's frame URL must match; empty for local grants.
    std::string_view url_pattern;
    // Glob patterns over window labels; the caller's window must match one.
    std::span<const std::string_view> windows;
    // Glob patterns over web-view labels; empty means any web view.
    std::span<const std::string_view> webviews;
};

// One row of the resolved table: "plugin:" + service + "|" + command and its grants, in the
// order the capability lists its contexts (remote patterns in order, then local).
struct ResolvedCommand {
    std::string_view service; // "app", "deep-link", "window", ...
    std::string_view command; // "version", "get_current", ...
    std::span<const Grant> grants;

    [[nodiscard]] std::string name() const;
};

// The whole table, sorted by command name (byte order).
[[nodiscard]] std::span<const ResolvedCommand> resolved_commands();

// The row for a full command name ("plugin:dialog|message"), or nullptr when the table grants
// nothing for it (including names that do not start with "plugin:").
[[nodiscard]] const ResolvedCommand* find_command(std::string_view name);

// Splits "plugin:service|command"; nullopt when the name does not have that shape.
struct CommandName {
    std::string_view service;
    std::string_view command;
};
[[nodiscard]] std::optional<CommandName> split_command_name(std::string_view name);

// A service's global scope: entries are the "url" field of the scope objects, glob patterns over
// a serialized URL. Both lists are empty for a service without a scope.
struct GlobalScope {
    std::span<const std::string_view> allow;
    std::span<const std::string_view> deny;
};
[[nodiscard]] GlobalScope global_scope(std::string_view service);

// --- The data the table is resolved from -------------------------------------------------------

struct Capability {
    std::string_view identifier;
    std::span<const std::string_view> windows;  // glob patterns
    std::span<const std::string_view> webviews; // empty: any
    bool local = false;                         // pages of the embedded content
    std::span<const std::string_view> remote_urls;
    std::span<const std::string_view> permissions; // "core:default", "dialog:default", ...
};
[[nodiscard]] const Capability& capability();

// The capability's remote URL patterns for a build with or without the development servers: the
// web application's origin, the staging origin, then (only when included) the development
// servers' patterns. capability().remote_urls is the list for this build's setting.
[[nodiscard]] std::span<const std::string_view> remote_url_patterns(DevelopmentOrigins development);

// A permission of a service beyond the implicit "allow-<command>" / "deny-<command>" pair (for
// which '_' in the command is written '-').
struct ExtraPermission {
    std::string_view identifier; // "allow-ask", "allow-default-urls"
    std::span<const std::string_view> allow_commands;
    std::span<const std::string_view> deny_commands;
    std::span<const std::string_view> scope_allow; // opener url patterns
    std::span<const std::string_view> scope_deny;
};

// What one service defines: its commands (each with its allow and deny permission), its extra
// permissions and its default set. Identifiers are prefixed with the service's permission prefix
// when named from a capability: "core:window:allow-title", "opener:allow-open-url".
struct ServiceCatalogue {
    std::string_view service; // as in command names: "window", "deep-link"
    std::string_view prefix;  // as in permission identifiers: "core:window", "deep-link"
    std::span<const std::string_view> commands;
    std::span<const ExtraPermission> extra_permissions;
    std::span<const std::string_view> default_set; // permission names without the prefix
};
[[nodiscard]] std::span<const ServiceCatalogue> permission_catalogue();

// Every permission identifier the catalogue defines, fully prefixed ("core:app:allow-version",
// "core:app:deny-version", "core:app:default", ..., "core:default").
[[nodiscard]] std::span<const std::string> permission_identifiers();

} // namespace velto::config
