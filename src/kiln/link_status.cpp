#include "kiln/link_status.h"

#include "url/url.h"

#include <algorithm>
#include <cstdio>

namespace velto::kiln {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6"; // U+2026

// Bytes outside printable ASCII become %XX: a serialised URL has none, text that did not parse
// may have any.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        out.append(escaped);
    }
    return out;
}

// `text` cut to `limit` bytes, "…" taking the place of what is cut. ASCII only, so any byte is a
// boundary.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    text.resize(limit);
    text.append(ellipsis);
    return text;
}

} // namespace

LinkStatus link_status(std::string_view href) {
    // The whole target is parsed, however long: a prefix of it could name another host (long
    // credentials before the real one). The web view has parsed it already; this runs once per
    // link the pointer reaches, not per motion.
    if (href.empty())
        return {};
    const auto parsed = url::URL::parse(href);
    if (!parsed)
        return {"", "", cut(printable(href.substr(0, link_status_limit + 1)), link_status_limit)};
    const std::string serialised = parsed->href();
    if (parsed->scheme() == "javascript") {
        const std::string_view scheme = "javascript:";
        return {"", "", cut(serialised, scheme.size() + link_status_script_limit)};
    }
    if (!parsed->has_host() || parsed->hostname().empty())
        return {"", "", cut(serialised, link_status_limit)};
    // The serialisation is scheme ":" ["//" [credentials "@"] host [":" port]] path query fragment;
    // the host with its port is found where it must be, after the credentials.
    const std::string host = parsed->host();
    std::size_t at = parsed->scheme().size() + 1;
    if (serialised.compare(at, 2, "//") == 0)
        at += 2;
    const std::size_t scheme_end = at;
    if (parsed->has_credentials())
        at = serialised.find('@', at) + 1;
    if (serialised.compare(at, host.size(), host) != 0)
        return {"", "", cut(serialised, link_status_limit)};
    // The scheme and the host are always shown whole. Credentials can be as long as a page likes:
    // they are cut first, then the path.
    const std::size_t fixed = scheme_end + host.size();
    std::size_t room = link_status_limit > fixed ? link_status_limit - fixed : 0;
    std::string credentials = serialised.substr(scheme_end, at - scheme_end);
    const std::size_t credentials_room = std::min(credentials.size(), room);
    room -= credentials_room;
    LinkStatus status{serialised.substr(0, scheme_end) +
                          cut(std::move(credentials), credentials_room),
                      host, cut(serialised.substr(at + host.size()), room)};
    return status;
}

} // namespace velto::kiln
