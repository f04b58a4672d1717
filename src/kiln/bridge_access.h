#pragma once
// The access check of the command bridge: may this caller run this command?
//
// The caller is described by what the relay read inside the calling frame (its URL and origin)
// and by the window the message arrived from; nothing a page writes into its message takes part.
// Pure and thread-safe: the policy compiles each URL pattern once and keeps it.

#include "base/error.h"
#include "kiln/access_policy.h"

#include <string_view>
#include <vector>

namespace velto::kiln::bridge {

struct Caller {
    std::string_view window_label;
    std::string_view webview_label;
    std::string_view frame_url; // location.href of the calling frame
    std::string_view origin;    // self.origin of the calling frame
};

// The bridge's own command that hands queued channel messages to the page; it needs no grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__CHANNEL__|fetch";
// The bridge's own question "may I call this command, and is it served?", answered yes or no for
// the asking frame. Any frame may ask: the answer says nothing about other frames or origins.
inline constexpr std::string_view kAvailabilityCommand = "plugin:__BRIDGE__|is_available";

// The grants left for the caller (empty for the bridge's own commands), or the rejection:
//   "Command C not found"           C does not start with "plugin:"
//   "Command C not allowed by ACL"  no grant matches window, web view and frame
[[nodiscard]] Result<std::vector<const Grant*>>
check_access(const AccessPolicy& policy, std::string_view command, const Caller& caller);

// Whether the caller's frame lies on the local content origin, kiln://localhost.
[[nodiscard]] bool is_local_content(const Caller& caller);

} // namespace velto::kiln::bridge
