// Tokenizing: https://urlpattern.spec.whatwg.org/#tokenizing
// A pattern string becomes a list of tokens; positions count code points.

#include "url/url_pattern_internal.h"

#include "base/utf8.h"

#include <unicode/uchar.h>

namespace velto::url::pattern {

char32_t first_code_point(std::string_view utf8) {
    return utf8.empty() ? 0 : decode_utf8_at(utf8, 0).code_point;
}

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_valid_name_code_point(char32_t cp, bool first) {
    if (first)
        return cp == '$' || cp == '_' ||
               u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
    return cp == '$' || cp == 0x200C || cp == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
}

namespace {

bool is_ascii(char32_t cp) {
    return cp < 0x80;
}

// https://urlpattern.spec.whatwg.org/#tokenizer
class Tokenizer {
public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy)
        : m_input(input), m_policy(policy) {}

    // https://urlpattern.spec.whatwg.org/#tokenize
    std::vector<Token> tokenize() {
        const size_t length = m_input.size();
        // 4. While index is less than input's code point length:
        while (m_index < length) {
            // 4.1. Seek and get the next code point.
            seek_and_get_next_code_point(m_index);
            // 4.2. "*": an asterisk token.
            if (m_code_point == '*') {
                add_token_with_default_position_and_length(TokenType::Asterisk);
                continue;
            }
            // 4.3. "+" or "?": an other-modifier token.
            if (m_code_point == '+' || m_code_point == '?') {
                add_token_with_default_position_and_length(TokenType::OtherModifier);
                continue;
            }
            // 4.4. A backslash: the next code point is an escaped-char token; a trailing one is a
            //      tokenizing error.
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
            // 4.5.-4.6. "{" and "}": open and close tokens.
            if (m_code_point == '{') {
                add_token_with_default_position_and_length(TokenType::Open);
                continue;
            }
            if (m_code_point == '}') {
                add_token_with_default_position_and_length(TokenType::Close);
                continue;
            }
            // 4.7. ":": a name token of the valid name code points that follow; none is a
            //      tokenizing error.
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
            // 4.8. "(": a regexp token up to the matching ")".
            if (m_code_point == '(') {
                tokenize_regexp();
                continue;
            }
            // 4.9. Anything else: a char token.
            add_token_with_default_position_and_length(TokenType::Char);
        }
        // 5. An end token. 6. Return the token list.
        add_token_with_default_length(TokenType::End, m_index, m_index);
        return std::move(m_tokens);
    }

private:
    // Step 4.8 of https://urlpattern.spec.whatwg.org/#tokenize: the regexp between "(" and its
    // matching ")". Only ASCII is allowed, a nested group must be non-capturing ("(?"), and an
    // empty or unbalanced expression is a tokenizing error.
    void tokenize_regexp() {
        const size_t length = m_input.size();
        // 4.8.1.-4.8.4. depth 1, regexp position and start after the "(", error false.
        int depth = 1;
        size_t regexp_position = m_next_index;
        size_t regexp_start = regexp_position;
        bool error = false;
        // 4.8.5. While regexp position is less than input's code point length:
        while (regexp_position < length) {
            seek_and_get_next_code_point(regexp_position);
            // 4.8.5.2. A non-ASCII code point is an error.
            if (!is_ascii(m_code_point)) {
                process_tokenizing_error(regexp_start, m_index);
                error = true;
                break;
            }
            // 4.8.5.3. A leading "?" (a group modifier of the enclosing pattern) is an error.
            if (regexp_position == regexp_start && m_code_point == '?') {
                process_tokenizing_error(regexp_start, m_index);
                error = true;
                break;
            }
            // 4.8.5.4. A backslash takes the next code point, which must be ASCII, with it.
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
            // 4.8.5.5. ")" closes a group; the last one ends the regexp.
            if (m_code_point == ')') {
                --depth;
                if (depth == 0) {
                    regexp_position = m_next_index;
                    break;
                }
            } else if (m_code_point == '(') {
                // 4.8.5.6. "(" opens a group, which must be followed by "?".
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
        // 4.8.6.-4.8.7. An error already reported, or unbalanced groups.
        if (error)
            return;
        if (depth != 0) {
            process_tokenizing_error(regexp_start, m_index);
            return;
        }
        // 4.8.8.-4.8.10. An empty regexp is an error; otherwise a regexp token.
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

} // namespace

std::vector<Token> tokenize(std::u32string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).tokenize();
}

} // namespace velto::url::pattern
