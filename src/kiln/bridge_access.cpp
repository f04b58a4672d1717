#include "kiln/bridge_access.h"

#include "base/content_origin.h"
#include "url/glob.h"
#include "url/url.h"

#include <string>

namespace velto::kiln::bridge {

namespace {

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& pattern : patterns) {
        if (url::glob_match(pattern, label))
            return true;
    }
    return false;
}

// A remote grant matches a frame whose address matches the pattern and whose real origin is the
// origin of that address. The second half is what refuses a sandboxed frame (origin "null") or a
// document that inherited another origin (about:blank, srcdoc), whose address alone would
// otherwise pass for an allowed page.
bool remote_matches(const AccessPolicy& policy, std::string_view pattern, const Caller& caller) {
    auto parsed = url::URL::parse(caller.frame_url);
    if (!parsed || parsed->origin() == "null" || parsed->origin() != caller.origin)
        return false;
    return policy.pattern_matches(pattern, parsed->href());
}

} // namespace

bool is_local_content(const Caller& caller) {
    auto parsed = url::URL::parse(caller.frame_url);
    return parsed && parsed->scheme() == "kiln" && parsed->hostname() == "localhost" &&
           parsed->port().empty() && !parsed->has_credentials() && caller.origin == content_origin;
}

Result<std::vector<const Grant*>> check_access(const AccessPolicy& policy, std::string_view command,
                                               const Caller& caller) {
    const std::string name(command);
    if (!command.starts_with("plugin:"))
        return make_error(ErrorKind::NotFound, "Command " + name + " not found");
    if (command == kChannelFetchCommand || command == kAvailabilityCommand)
        return std::vector<const Grant*>{};

    std::vector<const Grant*> left;
    if (const auto* row = policy.find(command)) {
        const bool local = is_local_content(caller);
        for (const auto& grant : row->grants) {
            if (!any_glob_matches(grant.windows, caller.window_label))
                continue;
            if (!grant.webviews.empty() && !any_glob_matches(grant.webviews, caller.webview_label))
                continue;
            const bool context_matches = grant.context == GrantContext::Local
                                             ? local
                                             : remote_matches(policy, grant.url_pattern, caller);
            if (context_matches)
                left.push_back(&grant);
        }
    }
    if (left.empty())
        return make_error(ErrorKind::Denied, "Command " + name + " not allowed by ACL");
    return left;
}

} // namespace velto::kiln::bridge
