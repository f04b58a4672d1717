#pragma once
// The canonicalization callbacks of the URL Pattern Standard
// (https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks). Each runs the URL parser on a
// dummy URL record with a state override, so pattern text and matched URLs are encoded alike.
// nullopt where the standard throws a TypeError. Internal to the url component.

#include <optional>
#include <string>
#include <string_view>

namespace velto::url::detail {

std::optional<std::string> canonicalize_protocol(std::string_view value);
std::optional<std::string> canonicalize_username(std::string_view value);
std::optional<std::string> canonicalize_password(std::string_view value);
std::optional<std::string> canonicalize_hostname(std::string_view value,
                                                 std::optional<std::string_view> protocol = {});
std::optional<std::string> canonicalize_ipv6_hostname(std::string_view value);
std::optional<std::string> canonicalize_port(std::string_view value,
                                             std::optional<std::string_view> protocol = {});
std::optional<std::string> canonicalize_pathname(std::string_view value);
std::optional<std::string> canonicalize_opaque_pathname(std::string_view value);
std::optional<std::string> canonicalize_search(std::string_view value);
std::optional<std::string> canonicalize_hash(std::string_view value);

bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme as text ("443"), or "" for "file" and other schemes.
std::string_view default_port_text(std::string_view scheme);

} // namespace velto::url::detail
