#pragma once
// URL Pattern Standard (https://urlpattern.spec.whatwg.org/): patterns such as
// "https://app.example.com/*" or "http://localhost:*/*", compiled once and matched against URLs.
//
// Components made of fixed text, wildcards, named segments and optional parts (all the access
// scope uses) are matched directly, for inputs of any length. Components with a custom regular
// expression or a '+'/'*' modifier run on std::regex (ECMAScript grammar) and do not match inputs
// longer than 4096 bytes, since std::regex recurses once per character. A custom expression that
// needs more than std::regex offers (lookbehind, property escapes, the 'v' flag's nested classes
// and set operations) is refused by create() with an error rather than matched wrongly.
//
// A URLPattern is immutable after construction and cheap to copy; test() and exec() may be called
// from any thread. Errors are values: create() returns the reason, test() answers false and exec()
// nullopt for input that is not a URL.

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
