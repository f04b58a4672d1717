// URL Pattern Standard: https://urlpattern.spec.whatwg.org/
// The tokenizer, pattern parser, constructor string parser and compilation follow the standard's
// algorithms step by step and keep their names. The standard's TypeErrors are thrown internally as
// PatternError and turned into Error values at the public entry points.

#include "url/url_pattern.h"

#include "url/canonicalize.h"
#include "url/url.h"

#include <unicode/uchar.h>

#include <array>
#include <functional>
#include <regex>

namespace velto::url {

namespace {

struct PatternError {
    std::string message;
};

[[noreturn]] void fail(std::string message) {
    throw PatternError{std::move(message)};
}

// --- Code points -------------------------------------------------------------------------------
// Pattern positions count code points, so the tokenizer works on UTF-32.

std::u32string decode_utf8(std::string_view in) {
    std::u32string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        auto c = static_cast<unsigned char>(in[i]);
        char32_t cp = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
            size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            char32_t value = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            bool ok = i + need <= in.size();
            for (size_t k = 1; ok && k < need; ++k) {
                auto d = static_cast<unsigned char>(in[i + k]);
                ok = (d & 0xC0) == 0x80;
                value = (value << 6) | (d & 0x3F);
            }
            static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && value >= minimum[need] && value <= 0x10FFFF &&
                !(value >= 0xD800 && value <= 0xDFFF)) {
                cp = value;
                length = need;
            }
        }
        out += cp;
        i += length;
    }
    return out;
}

std::string encode_utf8(std::u32string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char32_t cp : in) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

char32_t first_code_point(std::string_view utf8) {
    auto decoded = decode_utf8(utf8.substr(0, 4));
    return decoded.empty() ? 0 : decoded[0];
}

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_valid_name_code_point(char32_t cp, bool first) {
    if (first)
        return cp == '$' || cp == '_' ||
               u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
    return cp == '$' || cp == 0x200C || cp == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
}

bool is_ascii(char32_t cp) {
    return cp < 0x80;
}
bool is_ascii_digit(char32_t cp) {
    return cp >= '0' && cp <= '9';
}

// --- Tokenizer: https://urlpattern.spec.whatwg.org/#tokenizing ----------------------------------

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

enum class TokenizePolicy { Strict, Lenient };

class Tokenizer {
public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy)
        : m_input(input), m_policy(policy) {}

    std::vector<Token> tokenize() {
        const size_t length = m_input.size();
        while (m_index < length) {
            seek_and_get_next_code_point(m_index);
            if (m_code_point == '*') {
                add_token_with_default_position_and_length(TokenType::Asterisk);
                continue;
            }
            if (m_code_point == '+' || m_code_point == '?') {
                add_token_with_default_position_and_length(TokenType::OtherModifier);
                continue;
            }
            if (m_code_point == '\\') {
                if (m_index == length - 1) {
                    process_tokenizing_error(m_next_index, m_index);
                    continue;
                }
                size_t escaped_index = m_next_index;
                get_next_code_point();
                add_token_with_default_length(TokenType::EscapedChar, m_next_index, escaped_index);
                continue;
            }
            if (m_code_point == '{') {
                add_token_with_default_position_and_length(TokenType::Open);
                continue;
            }
            if (m_code_point == '}') {
                add_token_with_default_position_and_length(TokenType::Close);
                continue;
            }
            if (m_code_point == ':') {
                size_t name_position = m_next_index;
                size_t name_start = name_position;
                while (name_position < length) {
                    seek_and_get_next_code_point(name_position);
                    bool first = name_position == name_start;
                    if (!is_valid_name_code_point(m_code_point, first))
                        break;
                    name_position = m_next_index;
                }
                if (name_position <= name_start) {
                    process_tokenizing_error(name_start, m_index);
                    continue;
                }
                add_token_with_default_length(TokenType::Name, name_position, name_start);
                continue;
            }
            if (m_code_point == '(') {
                tokenize_regexp();
                continue;
            }
            add_token_with_default_position_and_length(TokenType::Char);
        }
        add_token_with_default_length(TokenType::End, m_index, m_index);
        return std::move(m_tokens);
    }

private:
    void tokenize_regexp() {
        const size_t length = m_input.size();
        int depth = 1;
        size_t regexp_position = m_next_index;
        size_t regexp_start = regexp_position;
        bool error = false;
        while (regexp_position < length) {
            seek_and_get_next_code_point(regexp_position);
            if (!is_ascii(m_code_point)) {
                process_tokenizing_error(regexp_start, m_index);
                error = true;
                break;
            }
            if (regexp_position == regexp_start && m_code_point == '?') {
                process_tokenizing_error(regexp_start, m_index);
                error = true;
                break;
            }
            if (m_code_point == '\\') {
                if (regexp_position == length - 1) {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                get_next_code_point();
                if (!is_ascii(m_code_point)) {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                regexp_position = m_next_index;
                continue;
            }
            if (m_code_point == ')') {
                --depth;
                if (depth == 0) {
                    regexp_position = m_next_index;
                    break;
                }
            } else if (m_code_point == '(') {
                ++depth;
                if (regexp_position == length - 1) {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                size_t temporary_position = m_next_index;
                get_next_code_point();
                if (m_code_point != '?') {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                m_next_index = temporary_position;
            }
            regexp_position = m_next_index;
        }
        if (error)
            return;
        if (depth != 0) {
            process_tokenizing_error(regexp_start, m_index);
            return;
        }
        size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) {
            process_tokenizing_error(regexp_start, m_index);
            return;
        }
        add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    }

    void get_next_code_point() {
        m_code_point = m_input[m_next_index];
        ++m_next_index;
    }
    void seek_and_get_next_code_point(size_t index) {
        m_next_index = index;
        get_next_code_point();
    }
    void add_token(TokenType type, size_t next_position, size_t value_position,
                   size_t value_length) {
        m_tokens.push_back(
            Token{type, m_index, std::u32string(m_input.substr(value_position, value_length))});
        m_index = next_position;
    }
    void add_token_with_default_length(TokenType type, size_t next_position,
                                       size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, m_next_index, m_index);
    }
    void process_tokenizing_error(size_t next_position, size_t value_position) {
        if (m_policy == TokenizePolicy::Strict)
            fail("Invalid pattern: unexpected character at position " +
                 std::to_string(value_position));
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    }

    std::u32string_view m_input;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    size_t m_index = 0;
    size_t m_next_index = 0;
    char32_t m_code_point = 0;
};

// --- Parts and the pattern parser: https://urlpattern.spec.whatwg.org/#parsing-patterns -------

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

struct Options {
    std::string delimiter_code_point; // "" or one ASCII character
    std::string prefix_code_point;
    bool ignore_case = false;
};

const Options default_options{};
const Options hostname_options{".", "", false};
const Options pathname_options{"/", "/", false};

using EncodingCallback = std::function<std::optional<std::string>(std::string_view)>;

constexpr std::string_view full_wildcard_regexp_value = ".*";

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp_string(std::string_view input) {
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
    return "[^" + escape_regexp_string(options.delimiter_code_point) + "]+?";
}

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

// https://urlpattern.spec.whatwg.org/#pattern-parser
class PatternParser {
public:
    PatternParser(std::u32string_view input, const Options& options, EncodingCallback callback)
        : m_tokens(Tokenizer(input, TokenizePolicy::Strict).tokenize()), m_options(options),
          m_encoding_callback(std::move(callback)),
          m_segment_wildcard_regexp(generate_segment_wildcard_regexp(options)) {}

    // https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
    std::vector<Part> parse() {
        while (m_index < m_tokens.size()) {
            const Token* char_token = try_consume_token(TokenType::Char);
            const Token* name_token = try_consume_token(TokenType::Name);
            const Token* regexp_or_wildcard_token =
                try_consume_regexp_or_wildcard_token(name_token);
            if (name_token || regexp_or_wildcard_token) {
                std::string prefix = char_token ? encode_utf8(char_token->value) : "";
                if (!prefix.empty() && prefix != m_options.prefix_code_point) {
                    m_pending_fixed_value += prefix;
                    prefix.clear();
                }
                maybe_add_part_from_pending_fixed_value();
                const Token* modifier_token = try_consume_modifier_token();
                add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token);
                continue;
            }
            const Token* fixed_token = char_token;
            if (!fixed_token)
                fixed_token = try_consume_token(TokenType::EscapedChar);
            if (fixed_token) {
                m_pending_fixed_value += encode_utf8(fixed_token->value);
                continue;
            }
            const Token* open_token = try_consume_token(TokenType::Open);
            if (open_token) {
                std::string prefix = consume_text();
                name_token = try_consume_token(TokenType::Name);
                regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
                std::string suffix = consume_text();
                consume_required_token(TokenType::Close);
                const Token* modifier_token = try_consume_modifier_token();
                add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token);
                continue;
            }
            maybe_add_part_from_pending_fixed_value();
            consume_required_token(TokenType::End);
        }
        return std::move(m_parts);
    }

private:
    const Token* try_consume_token(TokenType type) {
        const Token& next = m_tokens[m_index];
        if (next.type != type)
            return nullptr;
        ++m_index;
        return &next;
    }
    const Token* try_consume_modifier_token() {
        if (const Token* token = try_consume_token(TokenType::OtherModifier))
            return token;
        return try_consume_token(TokenType::Asterisk);
    }
    const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
        const Token* token = try_consume_token(TokenType::Regexp);
        if (!name_token && !token)
            token = try_consume_token(TokenType::Asterisk);
        return token;
    }
    void consume_required_token(TokenType type) {
        if (!try_consume_token(type))
            fail("Invalid pattern: unexpected token at position " +
                 std::to_string(m_tokens[m_index].index));
    }
    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume_token(TokenType::Char);
            if (!token)
                token = try_consume_token(TokenType::EscapedChar);
            if (!token)
                break;
            result += encode_utf8(token->value);
        }
        return result;
    }
    std::string encode(std::string_view value) {
        auto encoded = m_encoding_callback(value);
        if (!encoded)
            fail("Invalid pattern: \"" + std::string(value) + "\" is not valid in this component");
        return std::move(*encoded);
    }
    void maybe_add_part_from_pending_fixed_value() {
        if (m_pending_fixed_value.empty())
            return;
        std::string encoded = encode(m_pending_fixed_value);
        m_pending_fixed_value.clear();
        m_parts.push_back(
            Part{PartType::FixedText, std::move(encoded), Modifier::None, {}, {}, {}});
    }

    // https://urlpattern.spec.whatwg.org/#add-a-part
    void add_part(const std::string& prefix, const Token* name_token,
                  const Token* regexp_or_wildcard_token, const std::string& suffix,
                  const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            if (modifier_token->value == U"?")
                modifier = Modifier::Optional;
            else if (modifier_token->value == U"*")
                modifier = Modifier::ZeroOrMore;
            else if (modifier_token->value == U"+")
                modifier = Modifier::OneOrMore;
        }
        if (!name_token && !regexp_or_wildcard_token && modifier == Modifier::None) {
            m_pending_fixed_value += prefix;
            return;
        }
        maybe_add_part_from_pending_fixed_value();
        if (!name_token && !regexp_or_wildcard_token) {
            if (prefix.empty())
                return;
            m_parts.push_back(Part{PartType::FixedText, encode(prefix), modifier, {}, {}, {}});
            return;
        }
        std::string regexp_value;
        if (!regexp_or_wildcard_token)
            regexp_value = m_segment_wildcard_regexp;
        else if (regexp_or_wildcard_token->type == TokenType::Asterisk)
            regexp_value = full_wildcard_regexp_value;
        else
            regexp_value = encode_utf8(regexp_or_wildcard_token->value);
        PartType type = PartType::Regexp;
        if (regexp_value == m_segment_wildcard_regexp) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == full_wildcard_regexp_value) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token)
            name = encode_utf8(name_token->value);
        else
            name = std::to_string(m_next_numeric_name++);
        for (const Part& part : m_parts)
            if (part.name == name)
                fail("Invalid pattern: duplicate group name \"" + name + "\"");
        std::string encoded_prefix = encode(prefix);
        std::string encoded_suffix = encode(suffix);
        m_parts.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                               std::move(encoded_prefix), std::move(encoded_suffix)});
    }

    std::vector<Token> m_tokens;
    const Options& m_options;
    EncodingCallback m_encoding_callback;
    std::string m_segment_wildcard_regexp;
    std::vector<Part> m_parts;
    std::string m_pending_fixed_value;
    size_t m_index = 0;
    int m_next_numeric_name = 0;
};

// --- Regular expressions ------------------------------------------------------------------------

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

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    const std::string segment_wildcard_regexp = generate_segment_wildcard_regexp(options);
    for (size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_pattern_string(part.value);
                continue;
            }
            result += "{" + escape_pattern_string(part.value) + "}";
            result += modifier_string(part.modifier);
            continue;
        }
        const bool custom_name = !is_ascii_digit(first_code_point(part.name));
        bool needs_grouping = !part.suffix.empty() ||
                              (!part.prefix.empty() && part.prefix != options.prefix_code_point);
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::FixedText)
                needs_grouping = !next->value.empty() &&
                                 is_valid_name_code_point(first_code_point(next->value), false);
            else
                needs_grouping = is_ascii_digit(first_code_point(next->name));
        }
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
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp + ")";
        } else if (part.type == PartType::FullWildcard) {
            if (!custom_name &&
                (!previous || previous->type == PartType::FixedText ||
                 previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty()))
                result += "*";
            else
                result += "(" + std::string(full_wildcard_regexp_value) + ")";
        }
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false))
            result += "\\";
        result += escape_pattern_string(part.suffix);
        if (needs_grouping)
            result += "}";
        result += modifier_string(part.modifier);
    }
    return result;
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

// --- Components ---------------------------------------------------------------------------------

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
    std::vector<Part> parts;
    Options options;
    std::regex regex;
    std::vector<std::string> group_names;
    // Per group: it is a lone group under '?'. ECMAScript rejects an empty iteration of a
    // quantified group, so such a group matching "" is reported as not taking part, which
    // std::regex does not do by itself.
    std::vector<bool> optional_groups;
    bool has_regexp_groups = false;

    // The group values of a match, in name-list order; nullopt when it does not match.
    std::optional<std::vector<std::optional<std::string>>> match(const std::string& input) const {
        switch (kind) {
        case Kind::MatchAll:
            return std::vector<std::optional<std::string>>{input};
        case Kind::Exact:
            if (input != exact)
                return std::nullopt;
            return std::vector<std::optional<std::string>>{};
        case Kind::Parts:
            return PartsMatcher(parts, options, input).run();
        case Kind::Regex:
            break;
        }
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
};

namespace {

// https://urlpattern.spec.whatwg.org/#compile-a-component
URLPatternComponent compile_component(std::string_view input, EncodingCallback callback,
                                      const Options& options) {
    std::vector<Part> parts =
        PatternParser(decode_utf8(input), options, std::move(callback)).parse();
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

EncodingCallback wrap(std::optional<std::string> (*callback)(std::string_view)) {
    return [callback](std::string_view value) { return callback(value); };
}

// --- Constructor string parser: https://urlpattern.spec.whatwg.org/#constructor-string-parsing ---

enum class ParserState {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done,
};

class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::string_view input)
        : m_input(decode_utf8(input)),
          m_tokens(Tokenizer(m_input, TokenizePolicy::Lenient).tokenize()) {}

    URLPatternInit parse() {
        while (m_token_index < m_tokens.size()) {
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::End) {
                if (m_state == ParserState::Init) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(ParserState::Hash, 1);
                    else if (is_search_prefix())
                        change_state(ParserState::Search, 1);
                    else
                        change_state(ParserState::Pathname, 0);
                    m_token_index += m_token_increment;
                    continue;
                }
                if (m_state == ParserState::Authority) {
                    rewind_and_set_state(ParserState::Hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                change_state(ParserState::Done, 0);
                break;
            }
            if (is_group_open()) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (is_group_close()) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            switch (m_state) {
            case ParserState::Init:
                if (is_protocol_suffix())
                    rewind_and_set_state(ParserState::Protocol);
                break;
            case ParserState::Protocol:
                if (is_protocol_suffix()) {
                    compute_protocol_matches_special_scheme_flag();
                    ParserState next_state = ParserState::Pathname;
                    size_t skip = 1;
                    if (next_is_authority_slashes()) {
                        next_state = ParserState::Authority;
                        skip = 3;
                    } else if (m_protocol_matches_special_scheme) {
                        next_state = ParserState::Authority;
                    }
                    change_state(next_state, skip);
                }
                break;
            case ParserState::Authority:
                if (is_identity_terminator())
                    rewind_and_set_state(ParserState::Username);
                else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
                    rewind_and_set_state(ParserState::Hostname);
                break;
            case ParserState::Username:
                if (is_password_prefix())
                    change_state(ParserState::Password, 1);
                else if (is_identity_terminator())
                    change_state(ParserState::Hostname, 1);
                break;
            case ParserState::Password:
                if (is_identity_terminator())
                    change_state(ParserState::Hostname, 1);
                break;
            case ParserState::Hostname:
                if (is_ipv6_open())
                    ++m_hostname_ipv6_bracket_depth;
                else if (is_ipv6_close())
                    --m_hostname_ipv6_bracket_depth;
                else if (is_port_prefix() && m_hostname_ipv6_bracket_depth == 0)
                    change_state(ParserState::Port, 1);
                else if (is_pathname_start())
                    change_state(ParserState::Pathname, 0);
                else if (is_search_prefix())
                    change_state(ParserState::Search, 1);
                else if (is_hash_prefix())
                    change_state(ParserState::Hash, 1);
                break;
            case ParserState::Port:
                if (is_pathname_start())
                    change_state(ParserState::Pathname, 0);
                else if (is_search_prefix())
                    change_state(ParserState::Search, 1);
                else if (is_hash_prefix())
                    change_state(ParserState::Hash, 1);
                break;
            case ParserState::Pathname:
                if (is_search_prefix())
                    change_state(ParserState::Search, 1);
                else if (is_hash_prefix())
                    change_state(ParserState::Hash, 1);
                break;
            case ParserState::Search:
                if (is_hash_prefix())
                    change_state(ParserState::Hash, 1);
                break;
            case ParserState::Hash:
            case ParserState::Done:
                break;
            }
            m_token_index += m_token_increment;
        }
        if (m_result.hostname && !m_result.port)
            m_result.port = "";
        return std::move(m_result);
    }

private:
    std::optional<std::string>* field(ParserState state) {
        switch (state) {
        case ParserState::Protocol:
            return &m_result.protocol;
        case ParserState::Username:
            return &m_result.username;
        case ParserState::Password:
            return &m_result.password;
        case ParserState::Hostname:
            return &m_result.hostname;
        case ParserState::Port:
            return &m_result.port;
        case ParserState::Pathname:
            return &m_result.pathname;
        case ParserState::Search:
            return &m_result.search;
        case ParserState::Hash:
            return &m_result.hash;
        default:
            return nullptr;
        }
    }

    static bool one_of(ParserState state, std::initializer_list<ParserState> states) {
        for (ParserState s : states)
            if (s == state)
                return true;
        return false;
    }

    // https://urlpattern.spec.whatwg.org/#change-state
    void change_state(ParserState new_state, size_t skip) {
        using enum ParserState;
        if (auto* component = field(m_state))
            *component = make_component_string();
        if (m_state != Init && new_state != Done) {
            if (one_of(m_state, {Protocol, Authority, Username, Password}) &&
                one_of(new_state, {Port, Pathname, Search, Hash}) && !m_result.hostname)
                m_result.hostname = "";
            if (one_of(m_state, {Protocol, Authority, Username, Password, Hostname, Port}) &&
                one_of(new_state, {Search, Hash}) && !m_result.pathname)
                m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
            if (one_of(m_state,
                       {Protocol, Authority, Username, Password, Hostname, Port, Pathname}) &&
                new_state == Hash && !m_result.search)
                m_result.search = "";
        }
        m_state = new_state;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set_state(ParserState state) {
        rewind();
        m_state = state;
    }

    const Token& get_safe_token(size_t index) const {
        if (index < m_tokens.size())
            return m_tokens[index];
        return m_tokens.back();
    }
    bool is_non_special_pattern_char(size_t index, char32_t value) const {
        const Token& token = get_safe_token(index);
        if (token.value.size() != 1 || token.value[0] != value)
            return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, '/') &&
               is_non_special_pattern_char(m_token_index + 2, '/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, '/'); }
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(m_token_index, '?'))
            return true;
        if (m_tokens[m_token_index].value != U"?")
            return false;
        if (m_token_index == 0)
            return true;
        const Token& previous = get_safe_token(m_token_index - 1);
        return !(previous.type == TokenType::Name || previous.type == TokenType::Regexp ||
                 previous.type == TokenType::Close || previous.type == TokenType::Asterisk);
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, '#'); }
    bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::Open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, ']'); }

    std::string make_component_string() const {
        const Token& token = m_tokens[m_token_index];
        size_t start = get_safe_token(m_component_start).index;
        size_t end = token.index;
        return encode_utf8(std::u32string_view(m_input).substr(start, end - start));
    }

    void compute_protocol_matches_special_scheme_flag() {
        URLPatternComponent component = compile_component(
            make_component_string(), wrap(detail::canonicalize_protocol), default_options);
        m_protocol_matches_special_scheme = protocol_component_matches_special_scheme(component);
    }

    std::u32string m_input;
    std::vector<Token> m_tokens;
    URLPatternInit m_result;
    size_t m_component_start = 0;
    size_t m_token_index = 0;
    size_t m_token_increment = 1;
    int m_group_depth = 0;
    int m_hostname_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    ParserState m_state = ParserState::Init;
};

// --- URLPatternInit processing: https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit ---

enum class InitType { Pattern, Url };

std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::Pattern)
        return std::string(input);
    return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty())
        return false;
    if (input[0] == '/')
        return true;
    if (type == InitType::Url)
        return false;
    if (input.size() < 2)
        return false;
    return (input[0] == '\\' && input[1] == '/') || (input[0] == '{' && input[1] == '/');
}

std::string required(std::optional<std::string> value, std::string_view what,
                     std::string_view input) {
    if (!value)
        fail("Invalid " + std::string(what) + " \"" + std::string(input) + "\"");
    return std::move(*value);
}

URLPatternInit process_init(const URLPatternInit& init, InitType type,
                            const URLPatternInit& defaults) {
    URLPatternInit result = defaults;
    result.base_url.reset();
    std::optional<URL> base_url;
    if (init.base_url) {
        base_url = URL::parse(*init.base_url);
        if (!base_url)
            fail("Invalid base URL \"" + *init.base_url + "\"");
        if (!init.protocol)
            result.protocol = process_base_url_string(base_url->scheme(), type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username)
            result.username = process_base_url_string(base_url->username(), type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username && !init.password)
            result.password = process_base_url_string(base_url->password(), type);
        if (!init.protocol && !init.hostname)
            result.hostname = process_base_url_string(base_url->hostname(), type);
        if (!init.protocol && !init.hostname && !init.port)
            result.port = base_url->port();
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            result.pathname = process_base_url_string(base_url->pathname(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
            result.search = process_base_url_string(base_url->query(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
            !init.hash)
            result.hash = process_base_url_string(base_url->fragment(), type);
    }
    const bool pattern = type == InitType::Pattern;
    if (init.protocol) {
        std::string_view stripped = *init.protocol;
        if (!stripped.empty() && stripped.back() == ':')
            stripped.remove_suffix(1);
        result.protocol =
            pattern ? std::string(stripped)
                    : required(detail::canonicalize_protocol(stripped), "protocol", stripped);
    }
    if (init.username)
        result.username = pattern ? *init.username
                                  : required(detail::canonicalize_username(*init.username),
                                             "username", *init.username);
    if (init.password)
        result.password = pattern ? *init.password
                                  : required(detail::canonicalize_password(*init.password),
                                             "password", *init.password);
    if (init.hostname)
        result.hostname = pattern ? *init.hostname
                                  : required(detail::canonicalize_hostname(*init.hostname),
                                             "hostname", *init.hostname);
    if (init.port)
        result.port =
            pattern
                ? *init.port
                : required(detail::canonicalize_port(
                               *init.port, result.protocol
                                               ? std::optional<std::string_view>(*result.protocol)
                                               : std::nullopt),
                           "port", *init.port);
    if (init.pathname) {
        std::string pathname = *init.pathname;
        if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            std::string base_path = process_base_url_string(base_url->pathname(), type);
            auto slash = base_path.rfind('/');
            if (slash != std::string::npos)
                pathname = base_path.substr(0, slash + 1) + pathname;
        }
        if (!pattern) {
            std::string_view protocol =
                result.protocol ? std::string_view(*result.protocol) : std::string_view();
            if (protocol.empty() || detail::is_special_scheme(protocol))
                pathname = required(detail::canonicalize_pathname(pathname), "pathname", pathname);
            else
                pathname =
                    required(detail::canonicalize_opaque_pathname(pathname), "pathname", pathname);
        }
        result.pathname = std::move(pathname);
    }
    if (init.search) {
        std::string_view stripped = *init.search;
        if (!stripped.empty() && stripped.front() == '?')
            stripped.remove_prefix(1);
        result.search = pattern
                            ? std::string(stripped)
                            : required(detail::canonicalize_search(stripped), "search", stripped);
    }
    if (init.hash) {
        std::string_view stripped = *init.hash;
        if (!stripped.empty() && stripped.front() == '#')
            stripped.remove_prefix(1);
        result.hash = pattern ? std::string(stripped)
                              : required(detail::canonicalize_hash(stripped), "hash", stripped);
    }
    return result;
}

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_pattern_is_ipv6_address(std::string_view input) {
    auto cps = decode_utf8(input);
    if (cps.size() < 2)
        return false;
    return cps[0] == '[' || (cps[0] == '{' && cps[1] == '[') || (cps[0] == '\\' && cps[1] == '[');
}

enum Index { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, Count };

} // namespace

// https://urlpattern.spec.whatwg.org/#url-pattern-create
Result<URLPattern> URLPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base_url,
                                      URLPatternOptions options) {
    try {
        URLPatternInit init = ConstructorStringParser(pattern).parse();
        if (!base_url && !init.protocol)
            return make_error(ErrorKind::Parse, "Invalid URL pattern \"" + std::string(pattern) +
                                                    "\": a relative pattern needs a base URL");
        if (base_url)
            init.base_url = std::string(*base_url);
        return create(init, options);
    } catch (const PatternError& error) {
        return make_error(ErrorKind::Parse, error.message);
    }
}

Result<URLPattern> URLPattern::create(const URLPatternInit& init, URLPatternOptions options) {
    try {
        URLPatternInit processed = process_init(init, InitType::Pattern, {});
        for (auto* field :
             {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
              &processed.port, &processed.pathname, &processed.search, &processed.hash})
            if (!*field)
                *field = "*";
        if (detail::is_special_scheme(*processed.protocol) &&
            *processed.port == detail::default_port_text(*processed.protocol))
            processed.port = "";

        auto components = std::make_shared<std::vector<URLPatternComponent>>(Count);
        auto& c = *components;
        c[Protocol] = compile_component(*processed.protocol, wrap(detail::canonicalize_protocol),
                                        default_options);
        c[Username] = compile_component(*processed.username, wrap(detail::canonicalize_username),
                                        default_options);
        c[Password] = compile_component(*processed.password, wrap(detail::canonicalize_password),
                                        default_options);
        if (hostname_pattern_is_ipv6_address(*processed.hostname))
            c[Hostname] = compile_component(
                *processed.hostname, wrap(detail::canonicalize_ipv6_hostname), hostname_options);
        else
            c[Hostname] = compile_component(
                *processed.hostname,
                [](std::string_view value) { return detail::canonicalize_hostname(value); },
                hostname_options);
        c[Port] = compile_component(
            *processed.port,
            [](std::string_view value) { return detail::canonicalize_port(value); },
            default_options);
        Options compile_options = default_options;
        compile_options.ignore_case = options.ignore_case;
        if (protocol_component_matches_special_scheme(c[Protocol])) {
            Options path_options = pathname_options;
            path_options.ignore_case = options.ignore_case;
            c[Pathname] = compile_component(*processed.pathname,
                                            wrap(detail::canonicalize_pathname), path_options);
        } else {
            c[Pathname] = compile_component(
                *processed.pathname, wrap(detail::canonicalize_opaque_pathname), compile_options);
        }
        c[Search] = compile_component(*processed.search, wrap(detail::canonicalize_search),
                                      compile_options);
        c[Hash] =
            compile_component(*processed.hash, wrap(detail::canonicalize_hash), compile_options);
        URLPattern result;
        result.m_components = std::move(components);
        return result;
    } catch (const PatternError& error) {
        return make_error(ErrorKind::Parse, error.message);
    }
}

namespace {

// https://urlpattern.spec.whatwg.org/#url-pattern-match
std::optional<URLPatternResult> match(const std::vector<URLPatternComponent>& components,
                                      std::array<std::string, Count> values,
                                      std::vector<URLPatternInput> inputs) {
    URLPatternResult result;
    result.inputs = std::move(inputs);
    URLPatternComponentResult* outputs[Count] = {
        &result.protocol, &result.username, &result.password, &result.hostname,
        &result.port,     &result.pathname, &result.search,   &result.hash};
    for (int i = 0; i < Count; ++i) {
        auto groups = components[i].match(values[i]);
        if (!groups)
            return std::nullopt;
        outputs[i]->input = std::move(values[i]);
        for (size_t g = 0; g < groups->size() && g < components[i].group_names.size(); ++g)
            outputs[i]->groups.emplace_back(components[i].group_names[g], std::move((*groups)[g]));
    }
    return result;
}

} // namespace

std::optional<URLPatternResult> URLPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base) const {
    std::optional<URL> base_url;
    if (base) {
        base_url = URL::parse(*base);
        if (!base_url)
            return std::nullopt;
    }
    auto url = URL::parse(input, base_url ? &*base_url : nullptr);
    if (!url)
        return std::nullopt;
    std::array<std::string, Count> values = {std::string(url->scheme()),
                                             url->username(),
                                             url->password(),
                                             url->hostname(),
                                             url->port(),
                                             url->pathname(),
                                             url->query(),
                                             url->fragment()};
    std::vector<URLPatternInput> inputs{std::string(input)};
    if (base)
        inputs.emplace_back(std::string(*base));
    return match(*m_components, std::move(values), std::move(inputs));
}

std::optional<URLPatternResult> URLPattern::exec(const URLPatternInit& input) const {
    URLPatternInit applied;
    try {
        applied = process_init(input, InitType::Url,
                               URLPatternInit{"", "", "", "", "", "", "", "", std::nullopt});
    } catch (const PatternError&) {
        return std::nullopt;
    }
    std::array<std::string, Count> values = {
        *applied.protocol, *applied.username, *applied.password, *applied.hostname,
        *applied.port,     *applied.pathname, *applied.search,   *applied.hash};
    return match(*m_components, std::move(values), {input});
}

bool URLPattern::test(std::string_view input, std::optional<std::string_view> base) const {
    return exec(input, base).has_value();
}

bool URLPattern::test(const URLPatternInit& input) const {
    return exec(input).has_value();
}

const std::string& URLPattern::protocol() const {
    return (*m_components)[Protocol].pattern;
}
const std::string& URLPattern::username() const {
    return (*m_components)[Username].pattern;
}
const std::string& URLPattern::password() const {
    return (*m_components)[Password].pattern;
}
const std::string& URLPattern::hostname() const {
    return (*m_components)[Hostname].pattern;
}
const std::string& URLPattern::port() const {
    return (*m_components)[Port].pattern;
}
const std::string& URLPattern::pathname() const {
    return (*m_components)[Pathname].pattern;
}
const std::string& URLPattern::search() const {
    return (*m_components)[Search].pattern;
}
const std::string& URLPattern::hash() const {
    return (*m_components)[Hash].pattern;
}

bool URLPattern::has_regexp_groups() const {
    for (const auto& component : *m_components)
        if (component.has_regexp_groups)
            return true;
    return false;
}

} // namespace velto::url
