/*
 * Answers what a page may do: which grants a command has, whether a URL may ask for permissions,
 * and which scope belongs to a service. Commands are sorted at construction so that find() can
 * search them by halves. URL patterns are compiled at their first use and kept in a cache that
 * const lookups share under a mutex.
 */
#include "kiln/access_policy.h"

#include "url/url_pattern.h"

#include <algorithm>
#include <mutex>

namespace velto::kiln {

// "plugin:updater|check" gives "updater" and "check". Only the first bar splits, so "plugin:a|b|c"
// gives "a" and "b|c"; an empty part on either side is refused.
std::optional<CommandName> split_command_name(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto bar = name.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size())
        return std::nullopt;
    return CommandName{name.substr(0, bar), name.substr(bar + 1)};
}

// A policy names its patterns as constants of the build, so the cache holds at most a handful of
// entries.
struct AccessPolicy::Cache {
    // Sits behind a pointer with the map, because a mutex cannot be moved and the policy can.
    std::mutex mutex;
    // An empty optional records a pattern that failed to compile, so it is not tried again. The
    // transparent comparison lets find() take a view without building a string.
    std::map<std::string, std::optional<url::URLPattern>, std::less<>> patterns;
};

AccessPolicy::AccessPolicy() : m_cache(std::make_unique<Cache>()) {}

AccessPolicy::AccessPolicy(std::vector<CommandGrants> commands,
                           std::vector<std::string> permission_patterns,
                           std::map<std::string, GlobalScope, std::less<>> scopes)
    : m_commands(std::move(commands)), m_permission_patterns(std::move(permission_patterns)),
      m_scopes(std::move(scopes)), m_cache(std::make_unique<Cache>()) {
    // find() depends on this order.
    std::ranges::sort(m_commands, {}, &CommandGrants::name);
}

// Moving takes the cache along, so a moved-from policy must not be asked to match patterns until
// it is assigned again.
AccessPolicy::AccessPolicy(AccessPolicy&&) noexcept = default;
AccessPolicy& AccessPolicy::operator=(AccessPolicy&&) noexcept = default;
AccessPolicy::~AccessPolicy() = default;

const CommandGrants* AccessPolicy::find(std::string_view name) const {
    auto it = std::ranges::lower_bound(m_commands, name, std::less<>{}, &CommandGrants::name);
    return it != m_commands.end() && it->name == name ? &*it : nullptr;
}

bool AccessPolicy::pattern_matches(std::string_view pattern, std::string_view url) const {
    // Held through the test as well, so compiling, inserting and matching are done by one thread
    // at a time.
    std::lock_guard lock(m_cache->mutex);
    auto it = m_cache->patterns.find(pattern);
    if (it == m_cache->patterns.end()) {
        auto created = url::URLPattern::create(pattern);
        it = m_cache->patterns
                 .emplace(std::string(pattern),
                          created ? std::optional(*std::move(created)) : std::nullopt)
                 .first;
    }
    // A pattern that did not compile matches no URL, which denies rather than grants.
    return it->second && it->second->test(url);
}

bool AccessPolicy::may_ask_permission(std::string_view url) const {
    return std::ranges::any_of(m_permission_patterns, [&](const std::string& pattern) {
        return pattern_matches(pattern, url);
    });
}

const GlobalScope& AccessPolicy::scope(std::string_view service) const {
    // Static because a reference is returned; it must outlive the call for services without an
    // entry.
    static const GlobalScope none;
    auto it = m_scopes.find(service);
    return it == m_scopes.end() ? none : it->second;
}

} // namespace velto::kiln
