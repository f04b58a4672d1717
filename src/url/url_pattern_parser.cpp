// Parsing patterns: https://urlpattern.spec.whatwg.org/#parsing-patterns
// A component's pattern string becomes a part list, and a part list becomes the normalised
// pattern string again.

#include "url/url_pattern_internal.h"

#include "base/utf8.h"

namespace velto::url::pattern {

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp_string(std::string_view input) {
    // Works byte by byte, which is fine for UTF-8: the characters looked for are all ASCII, and no
    // byte of a multi-byte sequence falls in that range. "a.b" becomes "a\.b", and "/" is escaped
    // too.
    std::string result;
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
            result += '\\';
        result += c;
    }
    return result;
}

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern_string(std::string_view input) {
    // A different set from the regexp one: only characters with a meaning in pattern syntax get a
    // backslash, so "a:b" becomes "a\:b" while "." and "/" pass through unchanged.
    std::string result;
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
            result += '\\';
        result += c;
    }
    return result;
}

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string generate_segment_wildcard_regexp(const Options& options) {
    // The delimiter is escaped, so "/" gives "[^\/]+?" and an empty delimiter gives "[^]+?".
    // add_part compares regexp text with this exact string, so a change to the spelling also
    // changes which groups count as segment wildcards.
    return "[^" + escape_regexp_string(options.delimiter_code_point) + "]+?";
}

// None maps to an empty string, so callers can append the result without testing the modifier
// first.
std::string_view modifier_string(Modifier modifier) {
    switch (modifier) {
    case Modifier::ZeroOrMore:
        return "*";
    case Modifier::Optional:
        return "?";
    case Modifier::OneOrMore:
        return "+";
    case Modifier::None:
        return "";
    }
    return "";
}

namespace {

// https://urlpattern.spec.whatwg.org/#pattern-parser
class PatternParser {
public:
    // Strict tokenization runs here, so a malformed pattern already fails in the constructor,
    // before parse is called.
    PatternParser(std::u32string_view input, const Options& options, EncodingCallback callback)
        : m_tokens(tokenize(input, TokenizePolicy::Strict)), m_options(options),
          m_encoding_callback(std::move(callback)),
          m_segment_wildcard_regexp(generate_segment_wildcard_regexp(options)) {}

    // https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
    std::vector<Part> parse() {
        // 2. The token list is the strict tokenization of input (see the constructor).
        // 3. While index is less than the token list's size:
        while (m_index < m_tokens.size()) {
            // 3.1.-3.3. A char token, a name token, a regexp or wildcard token, each if present.
            const Token* char_token = try_consume_token(TokenType::Char);
            // The order matters: a name directly followed by a regexp, as in ":id(a)", fills both
            // pointers and becomes one part.
            const Token* name_token = try_consume_token(TokenType::Name);
            const Token* regexp_or_wildcard_token =
                try_consume_regexp_or_wildcard_token(name_token);
            // 3.4. A name or a regexp/wildcard: a part, the char before it its prefix when that
            //      is the prefix code point, otherwise pending fixed text.
            if (name_token || regexp_or_wildcard_token) {
                std::string prefix = char_token ? code_points_to_utf8(char_token->value) : "";
                // With "/" as the prefix code point, "/:id" gives the group the prefix "/", while
                // in "a:id" the "a" is ordinary text that stays in place even when the group
                // matches nothing.
                if (!prefix.empty() && prefix != m_options.prefix_code_point) {
                    m_pending_fixed_value += prefix;
                    prefix.clear();
                }
                // Earlier text has to enter the list before the group to keep the parts in pattern
                // order.
                maybe_add_part_from_pending_fixed_value();
                const Token* modifier_token = try_consume_modifier_token();
                add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token);
                continue;
            }
            // 3.5.-3.7. A char or escaped char: fixed text, pending until a part or the end.
            const Token* fixed_token = char_token;
            // An escaped char is tried only here, never as a prefix: in "\/:id" the slash becomes
            // fixed text and the group has no prefix.
            if (!fixed_token)
                fixed_token = try_consume_token(TokenType::EscapedChar);
            if (fixed_token) {
                m_pending_fixed_value += code_points_to_utf8(fixed_token->value);
                continue;
            }
            // 3.8.-3.9. "{ prefix name regexp suffix }" and a modifier: one part.
            const Token* open_token = try_consume_token(TokenType::Open);
            if (open_token) {
                // Takes all text up to a name, regexp, wildcard or brace. In "{ab}?" that is the
                // whole content, so the suffix is empty whenever there is no name or regexp, and
                // add_part relies on this when it ignores the suffix for plain text.
                std::string prefix = consume_text();
                name_token = try_consume_token(TokenType::Name);
                regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
                std::string suffix = consume_text();
                // A nested "{" or a missing "}" fails here, because consume_text stops at both.
                consume_required_token(TokenType::Close);
                const Token* modifier_token = try_consume_modifier_token();
                add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token);
                continue;
            }
            // 3.10.-3.11. Flush the pending fixed text; only the end token may remain.
            maybe_add_part_from_pending_fixed_value();
            // A stray "}" or a modifier with nothing before it fails here. Taking the end token
            // moves the index past the list, which ends the loop.
            consume_required_token(TokenType::End);
        }
        // 4. Return the part list.
        return std::move(m_parts);
    }

private:
    // https://urlpattern.spec.whatwg.org/#try-to-consume-a-token
    const Token* try_consume_token(TokenType type) {
        // The index must be in range. This holds because the end token is last and is consumed
        // only as the final step of parse.
        const Token& next = m_tokens[m_index];
        if (next.type != type)
            return nullptr;
        ++m_index;
        return &next;
    }
    // https://urlpattern.spec.whatwg.org/#try-to-consume-a-modifier-token
    const Token* try_consume_modifier_token() {
        // Both token types can be modifiers: "+" and "?" arrive as OtherModifier, "*" as Asterisk.
        if (const Token* token = try_consume_token(TokenType::OtherModifier))
            return token;
        return try_consume_token(TokenType::Asterisk);
    }
    // https://urlpattern.spec.whatwg.org/#try-to-consume-a-regexp-or-wildcard-token
    const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
        const Token* token = try_consume_token(TokenType::Regexp);
        // After a name, "*" is left for the modifier step, so ":id*" is a repeated named group.
        // Without a name the first "*" is a wildcard, and in "**" the second one modifies it.
        if (!name_token && !token)
            token = try_consume_token(TokenType::Asterisk);
        return token;
    }
    // https://urlpattern.spec.whatwg.org/#consume-a-required-token
    void consume_required_token(TokenType type) {
        // A failed attempt leaves the index alone, so the message gives the position of the
        // offending token, counted in code points.
        if (!try_consume_token(type))
            fail("Invalid pattern: unexpected token at position " +
                 std::to_string(m_tokens[m_index].index));
    }
    // https://urlpattern.spec.whatwg.org/#consume-text
    std::string consume_text() {
        // Escaped tokens hold the character without its backslash, so the result is plain text.
        std::string result;
        while (true) {
            const Token* token = try_consume_token(TokenType::Char);
            if (!token)
                token = try_consume_token(TokenType::EscapedChar);
            if (!token)
                break;
            result += code_points_to_utf8(token->value);
        }
        return result;
    }
    // https://urlpattern.spec.whatwg.org/#encoding-callback applied; failure is a TypeError.
    std::string encode(std::string_view value) {
        // The callback must accept an empty string, since add_part also encodes empty prefixes and
        // suffixes.
        auto encoded = m_encoding_callback(value);
        // fail must not return, because the value is dereferenced right after it.
        if (!encoded)
            fail("Invalid pattern: \"" + std::string(value) + "\" is not valid in this component");
        return std::move(*encoded);
    }
    // https://urlpattern.spec.whatwg.org/#maybe-add-a-part-from-the-pending-fixed-value
    void maybe_add_part_from_pending_fixed_value() {
        // Keeps empty fixed-text parts out of the list, and makes a second flush in a row
        // harmless.
        if (m_pending_fixed_value.empty())
            return;
        // The whole run of text is encoded in one call rather than token by token: "a{b}c" reaches
        // the callback as "abc".
        std::string encoded = encode(m_pending_fixed_value);
        m_pending_fixed_value.clear();
        m_parts.push_back(
            Part{PartType::FixedText, std::move(encoded), Modifier::None, {}, {}, {}});
    }

    // https://urlpattern.spec.whatwg.org/#add-a-part
    void add_part(const std::string& prefix, const Token* name_token,
                  const Token* regexp_or_wildcard_token, const std::string& suffix,
                  const Token* modifier_token) {
        // 1.-2. The modifier from its token.
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            // The value decides, not the token type, because "+" and "?" share one type.
            if (modifier_token->value == U"?")
                modifier = Modifier::Optional;
            else if (modifier_token->value == U"*")
                modifier = Modifier::ZeroOrMore;
            else if (modifier_token->value == U"+")
                modifier = Modifier::OneOrMore;
        }
        // 3. Nothing but text: it joins the pending fixed value.
        if (!name_token && !regexp_or_wildcard_token && modifier == Modifier::None) {
            // Braces without a modifier have no effect on text, so neighbouring text on both sides
            // can still merge into one part.
            m_pending_fixed_value += prefix;
            return;
        }
        // 4. Maybe add a part from the pending fixed value.
        maybe_add_part_from_pending_fixed_value();
        // 5. Text with a modifier: a fixed-text part of the encoded prefix.
        if (!name_token && !regexp_or_wildcard_token) {
            // "{}?" adds no part, though the flush above has already split the text around it.
            if (prefix.empty())
                return;
            m_parts.push_back(Part{PartType::FixedText, encode(prefix), modifier, {}, {}, {}});
            return;
        }
        // 6.-9. The regexp value: the segment wildcard, the full wildcard or the token's text.
        std::string regexp_value;
        if (!regexp_or_wildcard_token)
            regexp_value = m_segment_wildcard_regexp;
        else if (regexp_or_wildcard_token->type == TokenType::Asterisk)
            regexp_value = full_wildcard_regexp_value;
        else
            regexp_value = code_points_to_utf8(regexp_or_wildcard_token->value);
        // 10.-12. The part's type; a wildcard's value is not kept.
        PartType type = PartType::Regexp;
        // Compared by text, so a written "([^\/]+?)" with delimiter "/" becomes a segment
        // wildcard, while "([^/]+?)" stays a regexp. The generator depends on this to read its own
        // output back.
        if (regexp_value == m_segment_wildcard_regexp) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == full_wildcard_regexp_value) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        // 13.-16. The name, or the next number; a duplicate name is a TypeError.
        std::string name;
        // Only unnamed groups use up a number: "(a):x/(b)" yields the names "0", "x" and "1". A
        // written name cannot start with a digit, so the two kinds never clash.
        if (name_token)
            name = code_points_to_utf8(name_token->value);
        else
            name = std::to_string(m_next_numeric_name++);
        // Fixed-text parts have empty names and so never match here.
        for (const Part& part : m_parts)
            if (part.name == name)
                fail("Invalid pattern: duplicate group name \"" + name + "\"");
        // 17.-20. Encode prefix and suffix and append the part.
        std::string encoded_prefix = encode(prefix);
        std::string encoded_suffix = encode(suffix);
        m_parts.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                               std::move(encoded_prefix), std::move(encoded_suffix)});
    }

    // Not changed after construction, so the Token pointers handed out by the consume methods stay
    // valid throughout parse.
    std::vector<Token> m_tokens;
    // Held by reference: the caller's options must outlive the parser.
    const Options& m_options;
    // Applied to fixed text, prefixes and suffixes, never to names or regexps.
    EncodingCallback m_encoding_callback;
    std::string m_segment_wildcard_regexp;
    std::vector<Part> m_parts;
    // Literal text not yet encoded or added to the list.
    std::string m_pending_fixed_value;
    // Index into the token list, not into the input.
    size_t m_index = 0;
    int m_next_numeric_name = 0;
};

} // namespace

std::vector<Part> parse_pattern_string(std::u32string_view input, const Options& options,
                                       EncodingCallback callback) {
    // The parser serves one call only, as parse moves its part list out.
    return PatternParser(input, options, std::move(callback)).parse();
}

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    const std::string segment_wildcard_regexp = generate_segment_wildcard_regexp(options);
    for (size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            // Text with a modifier needs braces: "ab?" without them would leave "?" with no group
            // to apply to.
            if (part.modifier == Modifier::None) {
                result += escape_pattern_string(part.value);
                continue;
            }
            // Appended piece by piece: g++ 12 at -O3 mistakes "{" + string + "}" for an
            // overlapping copy (-Wrestrict).
            result += '{';
            result += escape_pattern_string(part.value);
            result += '}';
            result += modifier_string(part.modifier);
            continue;
        }
        // A leading digit marks a name the parser assigned; it is not written out, since parsing
        // again assigns numbers afresh.
        const bool custom_name = !is_ascii_digit(first_code_point(part.name));
        // A suffix, or a prefix other than the prefix code point, can be written only inside
        // braces.
        bool needs_grouping = !part.suffix.empty() ||
                              (!part.prefix.empty() && part.prefix != options.prefix_code_point);
        // Stops a bare name from absorbing what follows. ":id" before the text "x" would read as
        // ":idx", and before an unnamed "(a)" as one group with that regexp, so "{:id}x" and
        // "{:id}(a)" are written.
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::FixedText)
                needs_grouping = !next->value.empty() &&
                                 is_valid_name_code_point(first_code_point(next->value), false);
            else
                needs_grouping = is_ascii_digit(first_code_point(next->name));
        }
        // Fixed text "/" followed by a group without a prefix is written "/{:id}", because "/:id"
        // would parse the slash as the group's prefix.
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::FixedText && !previous->value.empty() &&
            !options.prefix_code_point.empty() &&
            previous->value.back() == options.prefix_code_point[0])
            needs_grouping = true;
        if (needs_grouping)
            result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name)
            result += ":" + part.name;
        if (part.type == PartType::Regexp) {
            // Regexp text is written as it is; pattern escaping would change its meaning.
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            // An unnamed segment wildcard has no short form, so its regexp is spelled out, and
            // add_part recognises it again.
            result += "(" + segment_wildcard_regexp + ")";
        } else if (part.type == PartType::FullWildcard) {
            // A bare "*" straight after a name or an unmodified group would read as its modifier:
            // "(a)*" is one group. The short form is used only where text, a modifier, a brace or
            // a prefix comes between, or at the start.
            if (!custom_name &&
                (!previous || previous->type == PartType::FixedText ||
                 previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += '(';
                result += full_wildcard_regexp_value;
                result += ')';
            }
        }
        // In a group named "id" with suffix "x", ":idx" would extend the name, so ":id\x" is
        // written. Valid name characters are not in the pattern escape set, so the suffix never
        // gets a double backslash.
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false))
            result += "\\";
        result += escape_pattern_string(part.suffix);
        if (needs_grouping)
            result += "}";
        // Placed after the closing brace so that it covers the prefix and suffix as well.
        result += modifier_string(part.modifier);
    }
    return result;
}

} // namespace velto::url::pattern
