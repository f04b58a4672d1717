// URL parsing is the first thing outside input meets. Properties checked on every input:
// - parsing never crashes and never trips a sanitizer, with or without a base;
// - a parsed URL's serialization parses again to the same serialization;
// - setters applied to a parsed URL never crash and leave a URL that parses again.

#include "url/url.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using velto::url::URL;

namespace {

void check_round_trip(const URL& url, std::string_view input, const char* what) {
    const std::string href = url.href();
    auto again = URL::parse(href);
    if (!again || again->href() != href) {
        std::fprintf(stderr, "%s: %.*s\n  href %s\n  reparsed %s\n", what,
                     static_cast<int>(input.size()), input.data(), href.c_str(),
                     again ? again->href().c_str() : "(failure)");
        std::abort();
    }
    // Every getter on the way, for the sanitizers.
    (void)url.protocol(), (void)url.username(), (void)url.password(), (void)url.host();
    (void)url.hostname(), (void)url.port(), (void)url.pathname(), (void)url.search();
    (void)url.hash(), (void)url.origin();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto url = URL::parse(input))
        check_round_trip(*url, input, "round trip");

    static const URL bases[] = {*URL::parse("https://user:pass@example.com:8080/a/b?q#f"),
                                *URL::parse("file:///C:/dir/file"),
                                *URL::parse("velto:auth/callback?x")};
    for (const URL& base : bases)
        if (auto url = URL::parse(input, &base))
            check_round_trip(*url, input, "round trip against a base");

    // First byte picks a setter, the rest is its value.
    if (size > 0) {
        static const URL targets[] = {*URL::parse("https://user:pass@example.com:8080/a/b?q#f"),
                                      *URL::parse("sc://host/p"), *URL::parse("velto:x?y#z"),
                                      *URL::parse("file:///tmp/x")};
        URL url = targets[data[0] % 4];
        const std::string_view value = input.substr(1);
        switch ((data[0] / 4) % 10) {
        case 0:
            url.set_href(value);
            break;
        case 1:
            url.set_protocol(value);
            break;
        case 2:
            url.set_username(value);
            break;
        case 3:
            url.set_password(value);
            break;
        case 4:
            url.set_host(value);
            break;
        case 5:
            url.set_hostname(value);
            break;
        case 6:
            url.set_port(value);
            break;
        case 7:
            url.set_pathname(value);
            break;
        case 8:
            url.set_search(value);
            break;
        default:
            url.set_hash(value);
            break;
        }
        if (!URL::parse(url.href())) {
            std::fprintf(stderr, "setter left an unparsable URL: %s\n", url.href().c_str());
            std::abort();
        }
    }
    return 0;
}
