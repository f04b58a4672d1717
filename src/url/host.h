#pragma once
// The host parser of the URL Standard (https://url.spec.whatwg.org/#host-parsing), internal to the
// url component.

#include "url/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace velto::url::detail {

struct Host {
    std::string serialized; // host serializer output; IPv6 in brackets
    HostType type = HostType::None;
};

// https://url.spec.whatwg.org/#concept-host-parser. An empty input is the empty host.
std::optional<Host> host_parse(std::string_view input, bool is_opaque);

} // namespace velto::url::detail
