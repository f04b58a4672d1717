// Constructor string parsing: https://urlpattern.spec.whatwg.org/#constructor-string-parsing
// "https://*.example.com/users/:id" becomes a URLPatternInit of component patterns.

#include "url/url_pattern_internal.h"

#include "base/utf8.h"
#include "url/canonicalize.h"

namespace velto::url::pattern {

namespace {

// https://urlpattern.spec.whatwg.org/#constructor-string-parser-state
enum class ParserState {
    // Scans ahead for a protocol without storing anything. No transition leads back here.
    Init,
    Protocol,
    // A second look-ahead state: it has no component of its own and is left by rewinding, so its
    // text is read again as credentials or hostname.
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

// https://urlpattern.spec.whatwg.org/#constructor-string-parser
class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::string_view input)
        : m_input(utf8_to_code_points(input)),
          m_tokens(tokenize(m_input, TokenizePolicy::Lenient)) {}

    // https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
    URLPatternInit parse() {
        // 1. The token list is the lenient tokenization of input (see the constructor).
        // 2. While token index is less than the token list's size:
        while (m_token_index < m_tokens.size()) {
            // 2.1. Token increment is 1.
            m_token_increment = 1;
            // 2.2. The end token.
            if (m_tokens[m_token_index].type == TokenType::End) {
                // 2.2.1. Still in "init": no protocol was found, so the string is relative; it
                //        starts with a hash, a search or a pathname.
                if (m_state == ParserState::Init) {
                    // The scan has run to the end token, but the prefix tests look at the current
                    // token, so go back to the first one. For "#top" that token is "#", and the
                    // hash starts after it.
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
                // 2.2.2. Still in "authority": all of it was the hostname.
                if (m_state == ParserState::Authority) {
                    rewind_and_set_state(ParserState::Hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                // 2.2.3.-2.2.4. Otherwise the component being read ends here.
                change_state(ParserState::Done, 0);
                // Storing the last component was the remaining work. Components after it stay
                // unset, as no defaults are filled in on the way to Done.
                break;
            }
            // 2.3.-2.4. Inside "{ ... }" nothing ends a component.
            if (is_group_open()) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (is_group_close()) {
                    // The closing token goes on into the switch, where it matches no delimiter. A
                    // close token met at depth 0 never gets here, so the depth cannot go negative.
                    --m_group_depth;
                } else {
                    // Skipping the token keeps a delimiter inside a group, such as the "/" in
                    // "{/a}", as part of the current component.
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            // 2.5. What ends the current component depends on the state.
            switch (m_state) {
            case ParserState::Init:
                // A protocol suffix (":") means the string starts with a protocol.
                if (is_protocol_suffix())
                    rewind_and_set_state(ParserState::Protocol);
                break;
            case ParserState::Protocol:
                // At ":", go on to the authority after "//" (or for a special scheme without
                // it), otherwise to the pathname.
                if (is_protocol_suffix()) {
                    // This must come before change_state, which moves the two indexes that delimit
                    // the protocol text. The flag is used just below and again for the default
                    // pathname.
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
                // "@" ahead: credentials first; otherwise the hostname.
                if (is_identity_terminator())
                    rewind_and_set_state(ParserState::Username);
                else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
                    rewind_and_set_state(ParserState::Hostname);
                // A ":" is passed over here because it could introduce a password or a port. Only
                // an "@", or the authority ending without one, settles which.
                break;
            case ParserState::Username:
                if (is_password_prefix())
                    change_state(ParserState::Password, 1);
                else if (is_identity_terminator())
                    change_state(ParserState::Hostname, 1);
                // Ending at "@" without a ":" leaves the password unset.
                break;
            case ParserState::Password:
                if (is_identity_terminator())
                    change_state(ParserState::Hostname, 1);
                // Only "@" is tested, so a further ":" stays part of the password.
                break;
            case ParserState::Hostname:
                // A ":" inside "[...]" belongs to an IPv6 address, not to a port.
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
                // "/" is kept as the first character of the pathname (skip 0), while ":", "?" and
                // "#" are dropped (skip 1). In "[::1]:8080" the first two colons are seen at depth
                // 1 and ignored; the third, at depth 0, starts the port "8080".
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
                // A second "?" is ordinary text here.
                break;
            // Nothing but the end token finishes a hash, so later "#" or "?" characters belong to
            // it.
            case ParserState::Hash:
            case ParserState::Done:
                break;
            }
            // 2.6. Increment token index by token increment.
            m_token_index += m_token_increment;
        }
        // 3. A hostname without a port means the default port.
        if (m_result.hostname && !m_result.port)
            m_result.port = "";
        // 4. Return the result.
        return std::move(m_result);
    }

private:
    // Maps a state to the result slot it fills. Init, Authority and Done have none and give
    // nullptr, which tells change_state to store nothing.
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
        // Store first: the slot depends on the old state and the text on the old indexes, and both
        // are overwritten below.
        if (auto* component = field(m_state))
            *component = make_component_string();
        // Components skipped over on the way to a later one become empty rather than unset. A
        // string that starts in Init is relative, so "?q" leaves protocol, hostname and pathname
        // unset.
        if (m_state != Init && new_state != Done) {
            // For example "data:/x" goes from Protocol straight to Pathname and gets the hostname
            // "".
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
        // The index already stands on the first token of the new component, which must be tested
        // too: in "/a?#b" the "#" ends the search at once, leaving it "".
        m_token_increment = 0;
    }

    // Returns to the start of the current component; the zero increment makes the main loop read
    // that token next instead of stepping past it.
    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    // Unlike change_state, this stores no text and fills in no defaults. The loop still
    // terminates, because each rewind leaves Init or Authority for a later state.
    void rewind_and_set_state(ParserState state) {
        rewind();
        m_state = state;
    }

    // Lets look-ahead run past the list, as for the second slash after "https:", by answering with
    // the last token. The list must not be empty.
    const Token& get_safe_token(size_t index) const {
        if (index < m_tokens.size())
            return m_tokens[index];
        return m_tokens.back();
    }
    // The type matters as well as the text: a one-character name or regexp token is not a
    // delimiter. An escaped character does count, and so does InvalidChar, which lenient
    // tokenizing yields instead of failing.
    bool is_non_special_pattern_char(size_t index, char32_t value) const {
        const Token& token = get_safe_token(index);
        if (token.value.size() != 1 || token.value[0] != value)
            return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }
    // The password and port tests below check for the same ":"; only the parser state tells the
    // three apart.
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
        // A "?" that was tokenized as a modifier can still begin the search; the token before it
        // decides.
        if (m_tokens[m_token_index].value != U"?")
            return false;
        // Also keeps the subtraction below from wrapping around.
        if (m_token_index == 0)
            return true;
        const Token& previous = get_safe_token(m_token_index - 1);
        // After one of these tokens "?" makes it optional, as in "/:id?". In "/a?b" it follows a
        // plain character, so the search is "b".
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
        // Token numbers become code point positions in m_input here; the two differ once a token
        // spans several characters. The current token is excluded, so the delimiter never enters
        // the component.
        size_t start = get_safe_token(m_component_start).index;
        size_t end = token.index;
        return code_points_to_utf8(std::u32string_view(m_input).substr(start, end - start));
    }

    void compute_protocol_matches_special_scheme_flag() {
        // The protocol is itself a pattern, so comparing text would not be enough: "http{s}?" has
        // to be recognized as matching https.
        URLPatternComponent component = compile_component(
            make_component_string(), wrap(detail::canonicalize_protocol), default_options);
        m_protocol_matches_special_scheme = protocol_component_matches_special_scheme(component);
    }

    // Must stay declared before m_tokens: members are initialized in declaration order, and the
    // tokenizer reads this string.
    std::u32string m_input;
    std::vector<Token> m_tokens;
    URLPatternInit m_result;
    // Index into m_tokens, not a text position, of the first token of the current component.
    size_t m_component_start = 0;
    size_t m_token_index = 0;
    // Either 1, to step on, or 0 after a state change or rewind has already placed the index.
    size_t m_token_increment = 1;
    int m_group_depth = 0;
    int m_hostname_ipv6_bracket_depth = 0;
    // Stays false unless a protocol was read, and is settled before the protocol state is left.
    bool m_protocol_matches_special_scheme = false;
    ParserState m_state = ParserState::Init;
};

} // namespace

URLPatternInit parse_constructor_string(std::string_view input) {
    // parse() moves the result out, so a parser serves for one call; a temporary fits that.
    return ConstructorStringParser(input).parse();
}

} // namespace velto::url::pattern
