#pragma once
// What the window shows of a link's target while the pointer is over it. The window has no
// address bar, so this is the one place where a user sees where a link leads before following it;
// the text must not be a page's to shape. Pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::kiln {

// The target as three runs of text, to be shown one after another with `host` emphasised (so that
// "https://app.velto.io.example.com/" or "https://app.velto.io@example.com/" reads as the host it
// really names). All of it is printable ASCII: the URL as the web view serialises it (hosts in
// their ASCII form, everything else percent-encoded), never a control or direction character.
struct LinkStatus {
    std::string before; // the scheme and "//", with any credentials
    std::string host;   // the host with its port; empty for a URL without a host
    std::string after;  // path, query and fragment; the whole text when there is no host

    [[nodiscard]] std::string text() const { return before + host + after; }
    bool operator==(const LinkStatus&) const = default;
};

// The most that is shown: about one line of a status bubble. The host is always shown whole (a
// host is at most 253 bytes); what follows it is cut with "…" to fit.
inline constexpr std::size_t link_status_limit = 160;
// A script's body says nothing about where it leads and may be long: one short line of it.
inline constexpr std::size_t link_status_script_limit = 48;

// The status text for the link target `href`: empty when there is nothing to show (an empty
// target). A target that does not parse is shown as its printable ASCII, the rest
// percent-encoded.
[[nodiscard]] LinkStatus link_status(std::string_view href);

} // namespace velto::kiln
