#pragma once
// Internals of the URL Pattern implementation (https://urlpattern.spec.whatwg.org/), shared by its
// files, each named for the part of the standard it follows:
//   url_pattern_tokenizer.cpp           https://urlpattern.spec.whatwg.org/#tokenizing
//   url_pattern_parser.cpp              https://urlpattern.spec.whatwg.org/#parsing-patterns
//   url_pattern_constructor_string.cpp
//   https://urlpattern.spec.whatwg.org/#constructor-string-parsing url_pattern_component.cpp
//   https://urlpattern.spec.whatwg.org/#compile-a-component and
//                                       the matching of a compiled component
//   url_pattern.cpp https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
//                                       and the URLPattern class
// The standard's TypeErrors are thrown internally as PatternError and turned into Error values at
// the public entry points in url_pattern.cpp; nothing here is used outside those files.

#include "url/url_pattern.h"

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace velto::url::pattern {

struct PatternError {
    std::string message;
};

[[noreturn]] inline void fail(std::string message) {
    throw PatternError{std::move(message)};
}

// --- Code points (pattern positions count code points, so the tokenizer works on UTF-32) -------

// The first code point of UTF-8 text, or 0 for the empty string.
[[nodiscard]] char32_t first_code_point(std::string_view utf8);
// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
[[nodiscard]] bool is_valid_name_code_point(char32_t cp, bool first);
[[nodiscard]] inline bool is_ascii_digit(char32_t cp) {
    return cp >= '0' && cp <= '9';
}

// --- Tokens: https://urlpattern.spec.whatwg.org/#tokens ----------------------------------------

// https://urlpattern.spec.whatwg.org/#token-type
enum class TokenType {
    Open,
    Close,
    Regexp,
    Name,
    Char,
    EscapedChar,
    OtherModifier,
    Asterisk,
    End,
    InvalidChar,
};

struct Token {
    TokenType type;
    size_t index;
    std::u32string value;
};

// https://urlpattern.spec.whatwg.org/#tokenize-policy
enum class TokenizePolicy { Strict, Lenient };

// https://urlpattern.spec.whatwg.org/#tokenize
[[nodiscard]] std::vector<Token> tokenize(std::u32string_view input, TokenizePolicy policy);

// --- Parts: https://urlpattern.spec.whatwg.org/#parts ------------------------------------------

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type;
    std::string value;
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// https://urlpattern.spec.whatwg.org/#options
struct Options {
    std::string delimiter_code_point; // "" or one ASCII character
    std::string prefix_code_point;
    bool ignore_case = false;
};

inline const Options default_options{};
inline const Options hostname_options{".", "", false};
inline const Options pathname_options{"/", "/", false};

// https://urlpattern.spec.whatwg.org/#encoding-callback
using EncodingCallback = std::function<std::optional<std::string>(std::string_view)>;

inline EncodingCallback wrap(std::optional<std::string> (*callback)(std::string_view)) {
    return [callback](std::string_view value) { return callback(value); };
}

// https://urlpattern.spec.whatwg.org/#full-wildcard-regexp-value
inline constexpr std::string_view full_wildcard_regexp_value = ".*";

// --- Parsing patterns (url_pattern_parser.cpp) -------------------------------------------------

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
[[nodiscard]] std::string escape_regexp_string(std::string_view input);
// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
[[nodiscard]] std::string escape_pattern_string(std::string_view input);
// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
[[nodiscard]] std::string generate_segment_wildcard_regexp(const Options& options);
// https://urlpattern.spec.whatwg.org/#convert-a-modifier-to-a-string
[[nodiscard]] std::string_view modifier_string(Modifier modifier);
// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
[[nodiscard]] std::vector<Part>
parse_pattern_string(std::u32string_view input, const Options& options, EncodingCallback callback);
// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
[[nodiscard]] std::string generate_pattern_string(const std::vector<Part>& parts,
                                                  const Options& options);

// --- Constructor strings (url_pattern_constructor_string.cpp) ----------------------------------

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
[[nodiscard]] URLPatternInit parse_constructor_string(std::string_view input);

} // namespace velto::url::pattern

namespace velto::url {

// --- Components (url_pattern_component.cpp) ----------------------------------------------------

// A compiled component. Most components the program uses are a lone wildcard or fixed text; those
// are matched without a regular expression, which also keeps long inputs away from std::regex's
// recursive matcher.
struct URLPatternComponent {
    enum class Kind { Regex, Parts, MatchAll, Exact };
    // std::regex matches by recursion, about one stack frame per character; beyond this many bytes
    // a component that needs it does not match rather than risk the stack.
    static constexpr size_t regex_input_limit = 4096;

    std::string pattern;
    Kind kind = Kind::Regex;
    std::string exact;
    std::vector<pattern::Part> parts;
    pattern::Options options;
    std::regex regex;
    std::vector<std::string> group_names;
    // Per group: it is a lone group under '?'. ECMAScript rejects an empty iteration of a
    // quantified group, so such a group matching "" is reported as not taking part, which
    // std::regex does not do by itself.
    std::vector<bool> optional_groups;
    bool has_regexp_groups = false;

    // The group values of a match, in name-list order; nullopt when it does not match. The two
    // common kinds are answered here, inline in the matching loop; the others go through the
    // part matcher or the regular expression.
    [[nodiscard]] std::optional<std::vector<std::optional<std::string>>>
    match(const std::string& input) const {
        switch (kind) {
        case Kind::MatchAll:
            return std::vector<std::optional<std::string>>{input};
        case Kind::Exact:
            if (input != exact)
                return std::nullopt;
            return std::vector<std::optional<std::string>>{};
        case Kind::Parts:
        case Kind::Regex:
            break;
        }
        return match_parts_or_regex(input);
    }

private:
    [[nodiscard]] std::optional<std::vector<std::optional<std::string>>>
    match_parts_or_regex(const std::string& input) const;
};

namespace pattern {

// https://urlpattern.spec.whatwg.org/#compile-a-component
[[nodiscard]] URLPatternComponent
compile_component(std::string_view input, EncodingCallback callback, const Options& options);

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
[[nodiscard]] bool protocol_component_matches_special_scheme(const URLPatternComponent& component);

} // namespace pattern

} // namespace velto::url
