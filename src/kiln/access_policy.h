#pragma once
// Who may call which native command, which remote origins may be asked for a permission, and what
// a service's global scope admits (the opener's URLs). A plain value that the program builds from
// its access table and hands to the Builder; the bridge, the permission store and the services
// read it through the application handle, so the shell decides with whatever policy it is given.
//
// Thread-safe: constant after construction; compiled URL patterns are cached inside, behind a
// lock, once per pattern.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::url {
class URLPattern;
}

namespace velto::kiln {

enum class GrantContext { Remote, Local };

// One way in which a command may be called.
struct Grant {
    GrantContext context = GrantContext::Local;
    // URL Pattern (WHATWG) the caller's frame URL must match; empty for local grants.
    std::string url_pattern;
    // Glob patterns over window labels; the caller's window must match one.
    std::vector<std::string> windows;
    // Glob patterns over web-view labels; empty means any web view.
    std::vector<std::string> webviews;
};

// A command's full name ("plugin:dialog|message") and its grants.
struct CommandGrants {
    std::string name;
    std::vector<Grant> grants;
};

// A service's global scope: glob patterns over a serialised URL.
struct GlobalScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// "plugin:service|command" split; nullopt when the name does not have that shape.
struct CommandName {
    std::string_view service;
    std::string_view command;
};
[[nodiscard]] std::optional<CommandName> split_command_name(std::string_view name);

class AccessPolicy {
public:
    AccessPolicy();
    AccessPolicy(std::vector<CommandGrants> commands, std::vector<std::string> permission_patterns,
                 std::map<std::string, GlobalScope, std::less<>> scopes);
    AccessPolicy(const AccessPolicy&) = delete;
    AccessPolicy& operator=(const AccessPolicy&) = delete;
    AccessPolicy(AccessPolicy&&) noexcept;
    AccessPolicy& operator=(AccessPolicy&&) noexcept;
    ~AccessPolicy();

    // The grants of a full command name, or nullptr when the policy grants nothing for it.
    [[nodiscard]] const CommandGrants* find(std::string_view name) const;
    [[nodiscard]] const std::vector<CommandGrants>& commands() const { return m_commands; }

    // The URL patterns of the remote pages that may be asked for a permission.
    [[nodiscard]] const std::vector<std::string>& permission_patterns() const {
        return m_permission_patterns;
    }
    // Whether a permission pattern admits the URL.
    [[nodiscard]] bool may_ask_permission(std::string_view url) const;

    // A service's global scope; empty lists for a service without one.
    [[nodiscard]] const GlobalScope& scope(std::string_view service) const;

    // Tests a URL against a URL Pattern through the one cache; a pattern that fails to compile
    // matches nothing.
    [[nodiscard]] bool pattern_matches(std::string_view pattern, std::string_view url) const;

private:
    struct Cache;
    std::vector<CommandGrants> m_commands; // sorted by name
    std::vector<std::string> m_permission_patterns;
    std::map<std::string, GlobalScope, std::less<>> m_scopes;
    std::unique_ptr<Cache> m_cache;
};

} // namespace velto::kiln
