#pragma once
// URL Pattern Standard (https://urlpattern.spec.whatwg.org/): patterns such as
// "https://app.example.com/*" or "http://localhost:*/*", compiled once and matched against URLs.
//
// Regular expressions run on std::regex (ECMAScript grammar). A pattern whose custom regular
// expression needs more than that grammar (lookbehind, named groups, the 'v' flag's sets) is
// refused by create() with an error rather than matched wrongly. A URLPattern is immutable after
// construction; test() and exec() may be called from any thread.

#include "base/error.h"
#include "url/glob.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velto::url {

struct URLPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;
};

struct URLPatternOptions {
    bool ignore_case = false;
};

// The groups of one component in order of appearance; nullopt for an optional group that did not
// take part in the match.
struct URLPatternComponentResult {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

using URLPatternInput = std::variant<std::string, URLPatternInit>;

struct URLPatternResult {
    std::vector<URLPatternInput> inputs;
    URLPatternComponentResult protocol;
    URLPatternComponentResult username;
    URLPatternComponentResult password;
    URLPatternComponentResult hostname;
    URLPatternComponentResult port;
    URLPatternComponentResult pathname;
    URLPatternComponentResult search;
    URLPatternComponentResult hash;
};

struct URLPatternComponent; // compiled component, defined in url_pattern.cpp

class URLPattern {
public:
    static Result<URLPattern> create(std::string_view pattern,
                                     std::optional<std::string_view> base_url = {},
                                     URLPatternOptions options = {});
    static Result<URLPattern> create(const URLPatternInit& init, URLPatternOptions options = {});

    bool test(std::string_view input, std::optional<std::string_view> base = {}) const;
    bool test(const URLPatternInit& input) const;
    std::optional<URLPatternResult> exec(std::string_view input,
                                         std::optional<std::string_view> base = {}) const;
    std::optional<URLPatternResult> exec(const URLPatternInit& input) const;

    // The component patterns as the standard normalises them ("*", "/foo/:id", "").
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool has_regexp_groups() const;

private:
    URLPattern() = default;
    // Shared, immutable once built: copies of a pattern are cheap.
    std::shared_ptr<const std::vector<URLPatternComponent>> m_components;
};

} // namespace velto::url
