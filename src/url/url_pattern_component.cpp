// Compiling and matching a component: https://urlpattern.spec.whatwg.org/#compile-a-component
// A part list becomes a regular expression and its name list; the common shapes (a lone wildcard,
// fixed text, wildcards and optional parts) are matched without one.

#include "url/url_pattern_internal.h"

#include "base/utf8.h"

namespace velto::url {

namespace pattern {

namespace {

// std::regex has no "[^]" (any character, line terminators included); this class is the same set.
std::string regex_segment_wildcard(const Options& options) {
    if (options.delimiter_code_point.empty())
        return "[\\s\\S]+?";
    return generate_segment_wildcard_regexp(options);
}

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
std::pair<std::string, std::vector<std::string>>
generate_regular_expression_and_name_list(const std::vector<Part>& parts, const Options& options) {
    std::string result = "^";
    std::vector<std::string> names;
    for (const Part& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                result += "(?:" + escape_regexp_string(part.value) + ")";
                result += modifier_string(part.modifier);
            }
            continue;
        }
        names.push_back(part.name);
        std::string regexp_value = part.value;
        if (part.type == PartType::SegmentWildcard)
            regexp_value = regex_segment_wildcard(options);
        else if (part.type == PartType::FullWildcard)
            regexp_value = full_wildcard_regexp_value;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
                result += "(" + regexp_value + ")";
                result += modifier_string(part.modifier);
            } else {
                result += "((?:" + regexp_value + ")";
                result += modifier_string(part.modifier);
                result += ")";
            }
            continue;
        }
        if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
            result += "(?:" + escape_regexp_string(part.prefix) + "(" + regexp_value + ")" +
                      escape_regexp_string(part.suffix) + ")";
            result += modifier_string(part.modifier);
            continue;
        }
        result += "(?:" + escape_regexp_string(part.prefix) + "((?:" + regexp_value +
                  ")(?:" + escape_regexp_string(part.suffix) + escape_regexp_string(part.prefix) +
                  "(?:" + regexp_value + "))*)" + escape_regexp_string(part.suffix) + ")";
        if (part.modifier == Modifier::ZeroOrMore)
            result += "?";
    }
    result += "$";
    return {std::move(result), std::move(names)};
}

// std::regex implements the ECMAScript grammar of 1999; the standard compiles with the 'v' flag of
// today's JavaScript. This returns the expression in std::regex's grammar, or throws where the two
// would disagree: expressions that need lookbehind, backreferences by name, property escapes,
// nested classes or class set operations are refused as unsupported, and syntax the 'v' flag
// forbids (that std::regex would accept with another meaning) as invalid. A named group becomes a
// plain non-capturing group: the standard reports only the parts' own groups, so its name is never
// observable unless referred to, and references are refused.
std::string to_std_regex(std::string_view regexp) {
    auto unsupported = [&](std::string_view what) {
        fail("Unsupported regular expression \"" + std::string(regexp) +
             "\": " + std::string(what) + " cannot be matched here");
    };
    auto invalid = [&](std::string_view what) {
        fail("Invalid regular expression \"" + std::string(regexp) + "\": " + std::string(what));
    };
    std::string out;
    out.reserve(regexp.size());
    bool in_class = false;
    bool has_named_group = false;
    bool has_numbered_reference = false;
    for (size_t i = 0; i < regexp.size(); ++i) {
        char c = regexp[i];
        char next = i + 1 < regexp.size() ? regexp[i + 1] : '\0';
        if (c == '\\') {
            if (i + 1 >= regexp.size())
                invalid("ends with a backslash");
            char e = regexp[++i];
            if (e == 'p' || e == 'P')
                unsupported("Unicode property escapes");
            if (e == 'k')
                unsupported("named backreferences");
            if (e == 'q')
                unsupported("string literals in classes");
            if (e == 'u' && i + 1 < regexp.size() && regexp[i + 1] == '{')
                unsupported("code point escapes");
            if (e >= '1' && e <= '9' && !in_class)
                has_numbered_reference = true;
            if (std::string_view("dDwWsSbBfnrtv0123456789cxu^$\\.*+?()[]{}|/").find(e) ==
                    std::string_view::npos &&
                !(in_class && e == '-'))
                invalid(std::string("\\") + e + " is not a valid escape");
            out += c;
            out += e;
            continue;
        }
        if (in_class) {
            if (c == ']') {
                in_class = false;
            } else if (c == '[') {
                unsupported("nested classes");
            } else if ((c == '&' || c == '-') && next == c) {
                unsupported("class set operations");
            } else if (std::string_view("(){}/|").find(c) != std::string_view::npos) {
                invalid(std::string("'") + c + "' must be escaped in a class");
            } else if (next == c &&
                       std::string_view("!#$%*+,.:;<=>?@^`~").find(c) != std::string_view::npos) {
                invalid(std::string("\"") + c + c + "\" is reserved in a class");
            } else if (c == '-' && (next == ']' || out.back() == '[' ||
                                    (out.back() == '^' && out[out.size() - 2] == '['))) {
                invalid("'-' must be escaped at the edge of a class");
            }
            out += c;
            continue;
        }
        if (c == '[') {
            in_class = true;
            out += c;
            if (next == '^')
                out += regexp[++i];
            continue;
        }
        if (c == ']' || c == '}')
            invalid(std::string("lone '") + c + "'");
        if (c == '(' && next == '?' && i + 2 < regexp.size() && regexp[i + 2] == '<') {
            char after = i + 3 < regexp.size() ? regexp[i + 3] : '\0';
            if (after == '=' || after == '!')
                unsupported("lookbehind");
            has_named_group = true;
            auto close = regexp.find('>', i + 3);
            if (close == std::string_view::npos)
                invalid("unterminated group name");
            out += "(?:";
            i = close;
            continue;
        }
        out += c;
    }
    if (has_named_group && has_numbered_reference)
        unsupported("backreferences next to named groups");
    return out;
}

// Matches a part list without a regular expression, for lists whose parts are fixed text and
// wildcards with no modifier or '?'. It explores the same alternatives in the same order as
// ECMAScript's backtracking over the generated expression, so groups come out identical: a
// segment wildcard ("[^/]+?") is lazy and tries short runs first, a full wildcard (".*") greedy and
// tries long runs first, and an optional part tries to take part before it tries to be skipped.
// Recursion is one level per part, never per character, so long inputs are safe.
class PartsMatcher {
public:
    PartsMatcher(const std::vector<Part>& parts, const Options& options, std::string_view input)
        : m_parts(parts), m_options(options), m_input(input),
          m_failed((parts.size() + 1) * (input.size() + 1), false) {}

    static bool supports(const std::vector<Part>& parts) {
        for (const Part& part : parts)
            if (part.type == PartType::Regexp ||
                (part.modifier != Modifier::None && part.modifier != Modifier::Optional))
                return false;
        return true;
    }

    std::optional<std::vector<std::optional<std::string>>> run() {
        if (!match(0, 0))
            return std::nullopt;
        std::vector<std::optional<std::string>> groups;
        for (const auto& span : m_spans)
            if (span.second) {
                if (span.first)
                    groups.emplace_back(
                        std::string(m_input.substr(span.first->first, span.first->second)));
                else
                    groups.emplace_back(std::nullopt);
            }
        return groups;
    }

private:
    using Span = std::optional<std::pair<size_t, size_t>>; // offset, length

    bool literal_at(size_t pos, std::string_view text) const {
        if (m_input.size() - pos < text.size())
            return false;
        for (size_t i = 0; i < text.size(); ++i) {
            char a = m_input[pos + i];
            char b = text[i];
            if (a != b && !(m_options.ignore_case && is_ascii_alpha(a) && (a | 0x20) == (b | 0x20)))
                return false;
        }
        return true;
    }
    static bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool is_boundary(size_t pos) const {
        return pos >= m_input.size() || (static_cast<unsigned char>(m_input[pos]) & 0xC0) != 0x80;
    }
    // '.' stops at a line terminator: LF, CR, U+2028, U+2029.
    size_t full_wildcard_end(size_t pos) const {
        for (size_t i = pos; i < m_input.size(); ++i) {
            char c = m_input[i];
            if (c == '\n' || c == '\r')
                return i;
            if (c == '\xE2' && i + 2 < m_input.size() && m_input[i + 1] == '\x80' &&
                (m_input[i + 2] == '\xA8' || m_input[i + 2] == '\xA9'))
                return i;
        }
        return m_input.size();
    }
    size_t segment_end(size_t pos) const {
        if (m_options.delimiter_code_point.empty())
            return m_input.size();
        auto end = m_input.find(m_options.delimiter_code_point[0], pos);
        return end == std::string_view::npos ? m_input.size() : end;
    }

    // Tries the wildcard of `part` from `pos` in priority order; each run is followed by the
    // suffix and the rest of the list.
    bool match_group(size_t index, const Part& part, size_t pos, bool allow_empty) {
        auto attempt = [&](size_t end) {
            if (!literal_at(end, part.suffix))
                return false;
            m_spans[index].first = std::pair{pos, end - pos};
            return match(index + 1, end + part.suffix.size());
        };
        if (part.type == PartType::SegmentWildcard) {
            size_t last = segment_end(pos);
            for (size_t end = pos + 1; end <= last; ++end)
                if (is_boundary(end) && attempt(end))
                    return true;
            return false;
        }
        size_t last = full_wildcard_end(pos);
        for (size_t end = last + 1; end-- > pos;) {
            if (end == pos && !allow_empty)
                break;
            if (is_boundary(end) && attempt(end))
                return true;
        }
        return false;
    }

    bool match(size_t index, size_t pos) {
        if (index == m_parts.size())
            return pos == m_input.size();
        const size_t memo = index * (m_input.size() + 1) + pos;
        if (m_failed[memo])
            return false;
        if (m_spans.size() < m_parts.size()) {
            m_spans.resize(m_parts.size());
            for (size_t i = 0; i < m_parts.size(); ++i)
                m_spans[i].second = m_parts[i].type != PartType::FixedText;
        }
        const Part& part = m_parts[index];
        bool matched = false;
        if (part.type == PartType::FixedText) {
            matched = literal_at(pos, part.value) && match(index + 1, pos + part.value.size());
            if (!matched && part.modifier == Modifier::Optional)
                matched = match(index + 1, pos);
        } else {
            const bool optional = part.modifier == Modifier::Optional;
            // An optional group with neither prefix nor suffix may not match "" (ECMAScript's
            // empty-iteration rule); skipping it is the same match with the group unset.
            const bool allow_empty = !(optional && part.prefix.empty() && part.suffix.empty());
            if (literal_at(pos, part.prefix))
                matched = match_group(index, part, pos + part.prefix.size(), allow_empty);
            if (!matched && optional) {
                m_spans[index].first.reset();
                matched = match(index + 1, pos);
            }
        }
        if (!matched)
            m_failed[memo] = true;
        return matched;
    }

    const std::vector<Part>& m_parts;
    const Options& m_options;
    std::string_view m_input;
    std::vector<bool> m_failed;
    std::vector<std::pair<Span, bool>> m_spans; // per part: its run, and whether it is a group
};

} // namespace

// https://urlpattern.spec.whatwg.org/#compile-a-component
URLPatternComponent compile_component(std::string_view input, EncodingCallback callback,
                                      const Options& options) {
    std::vector<Part> parts =
        parse_pattern_string(utf8_to_code_points(input), options, std::move(callback));
    URLPatternComponent component;
    component.pattern = generate_pattern_string(parts, options);
    for (const Part& part : parts)
        component.has_regexp_groups |= part.type == PartType::Regexp;
    // The regular expression is generated from the parts in std::regex's grammar.
    std::vector<Part> regex_parts = parts;
    for (Part& part : regex_parts)
        if (part.type == PartType::Regexp)
            part.value = to_std_regex(part.value);
    auto [regexp, names] = generate_regular_expression_and_name_list(regex_parts, options);
    component.group_names = std::move(names);
    for (const Part& part : parts)
        if (part.type != PartType::FixedText)
            component.optional_groups.push_back(part.modifier == Modifier::Optional &&
                                                part.prefix.empty() && part.suffix.empty());

    bool all_fixed = true;
    for (const Part& part : parts)
        all_fixed &= part.type == PartType::FixedText && part.modifier == Modifier::None;
    if (parts.size() == 1 && parts[0].type == PartType::FullWildcard && parts[0].prefix.empty() &&
        parts[0].suffix.empty() && parts[0].modifier == Modifier::None) {
        component.kind = URLPatternComponent::Kind::MatchAll;
    } else if (all_fixed && !options.ignore_case) {
        component.kind = URLPatternComponent::Kind::Exact;
        for (const Part& part : parts)
            component.exact += part.value;
    } else if (PartsMatcher::supports(parts)) {
        component.kind = URLPatternComponent::Kind::Parts;
        component.parts = parts;
        component.options = options;
    }
    try {
        auto flags = std::regex::ECMAScript;
        if (options.ignore_case)
            flags |= std::regex::icase;
        component.regex = std::regex(regexp, flags);
    } catch (const std::regex_error&) {
        fail("Invalid regular expression in pattern \"" + std::string(input) + "\"");
    }
    return component;
}

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool protocol_component_matches_special_scheme(const URLPatternComponent& component) {
    for (std::string scheme : {"ftp", "file", "http", "https", "ws", "wss"})
        if (component.match(scheme))
            return true;
    return false;
}

} // namespace pattern

std::optional<std::vector<std::optional<std::string>>>
URLPatternComponent::match_parts_or_regex(const std::string& input) const {
    if (kind == Kind::Parts)
        return pattern::PartsMatcher(parts, options, input).run();
    if (input.size() > regex_input_limit)
        return std::nullopt;
    std::smatch match;
    try {
        if (!std::regex_match(input, match, regex))
            return std::nullopt;
    } catch (const std::regex_error&) { // too complex for the engine: no match
        return std::nullopt;
    }
    std::vector<std::optional<std::string>> groups;
    for (size_t i = 1; i < match.size(); ++i) {
        bool empty_iteration =
            i - 1 < optional_groups.size() && optional_groups[i - 1] && match[i].length() == 0;
        if (match[i].matched && !empty_iteration)
            groups.emplace_back(match[i].str());
        else
            groups.emplace_back(std::nullopt);
    }
    return groups;
}

} // namespace velto::url
