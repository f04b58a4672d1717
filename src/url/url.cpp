// The basic URL parser, serializer and API of the URL Standard: https://url.spec.whatwg.org/
// The states and their numbered steps follow https://url.spec.whatwg.org/#concept-basic-url-parser.

#include "url/url.h"

#include "base/ascii.h"
#include "url/canonicalize.h"
#include "url/host.h"
#include "url/percent_encode.h"

#include <charconv>
#include <cstring>

namespace velto::url {

using namespace detail;

namespace {

constexpr int eof = -1;

bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alphanumeric(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}

// https://url.spec.whatwg.org/#special-scheme: the default port, or -1 for "file", or -2 for a
// scheme that is not special.
int special_scheme_port(std::string_view scheme) {
    switch (scheme.size()) {
    case 2:
        return scheme == "ws" ? 80 : -2;
    case 3:
        return scheme == "ftp" ? 21 : scheme == "wss" ? 443 : -2;
    case 4:
        return scheme == "http" ? 80 : scheme == "file" ? -1 : -2;
    case 5:
        return scheme == "https" ? 443 : -2;
    default:
        return -2;
    }
}
bool is_default_port(std::string_view scheme, uint16_t port) {
    return special_scheme_port(scheme) == port;
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || ascii_iequals(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
           ascii_iequals(s, "%2e%2e");
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_c0_control_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// True if any byte is below 0x0E, eight bytes at a time; a false positive only costs the exact
// scan that follows.
bool may_contain_tab_or_newline(std::string_view text) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((word - ones * 0x0E) & ~word & highs)
            return true;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) < 0x0E)
            return true;
    return false;
}

} // namespace

bool detail::is_special_scheme(std::string_view scheme) {
    return special_scheme_port(scheme) != -2;
}

std::string_view detail::default_port_text(std::string_view scheme) {
    switch (special_scheme_port(scheme)) {
    case 21:
        return "21";
    case 80:
        return "80";
    case 443:
        return "443";
    default:
        return "";
    }
}

enum class State : uint8_t {
    None,
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// The path is stored serialized: each segment preceded by '/'. No segment can contain '/', so the
// list operations the parser needs (append, shorten, first segment, size) work on the string.
class Parser {
public:
    enum class Outcome { Success, Failure };

    static Outcome basic_url_parse(std::string_view input, const URL* base, URL& url,
                                   State state_override);

    // Runs the parser on a fresh URL record prepared by `prepare`, for the URL Pattern
    // canonicalization callbacks.
    template<typename Prepare>
    static std::optional<URL> parse_dummy(std::string_view value, State state, Prepare prepare) {
        URL url;
        prepare(url);
        if (basic_url_parse(value, nullptr, url, state) != Outcome::Success)
            return std::nullopt;
        return url;
    }
    static std::string& username(URL& url) { return url.m_username; }
    static std::string& password(URL& url) { return url.m_password; }
    static std::string& scheme(URL& url) { return url.m_scheme; }
    static void make_opaque(URL& url) { url.m_opaque_path = true; }
    static void set_empty_query(URL& url) { url.m_has_query = true; }
    static void set_empty_fragment(URL& url) { url.m_has_fragment = true; }

private:
    static bool is_special(const URL& url) { return is_special_scheme(url.m_scheme); }
    static bool includes_credentials(const URL& url) {
        return !url.m_username.empty() || !url.m_password.empty();
    }
    static std::string_view first_segment(const URL& url) {
        if (url.m_path.empty())
            return {};
        std::string_view path = url.m_path;
        auto end = path.find('/', 1);
        return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    }
    static bool path_has_single_segment(const URL& url) {
        return !url.m_path.empty() && url.m_path.find('/', 1) == std::string::npos;
    }
    // https://url.spec.whatwg.org/#shorten-a-urls-path
    static void shorten_path(URL& url) {
        if (url.m_scheme == "file" && path_has_single_segment(url) &&
            is_normalized_windows_drive_letter(first_segment(url)))
            return;
        auto slash = url.m_path.rfind('/');
        if (slash != std::string::npos)
            url.m_path.resize(slash);
    }
    static void copy_authority(URL& url, const URL& base) {
        url.m_username = base.m_username;
        url.m_password = base.m_password;
        url.m_host = base.m_host;
        url.m_host_type = base.m_host_type;
        url.m_port = base.m_port;
    }
    static void set_host(URL& url, Host&& host) {
        url.m_host = std::move(host.serialized);
        url.m_host_type = host.type;
    }
};

// https://url.spec.whatwg.org/#concept-basic-url-parser
// A state machine over the input's code points. The comments name each state, link its section
// and number its steps as the standard does; validation errors (which never change the outcome)
// are left out. Where a step appends one code point at a time, runs of ordinary bytes are taken
// at once (take_run), which gives the same result faster.
Parser::Outcome Parser::basic_url_parse(std::string_view raw_input, const URL* base, URL& url,
                                        State state_override) {
    // 1. Without a url to modify (no state override), remove any leading and trailing C0 control
    //    or space from input.
    if (state_override == State::None) {
        while (!raw_input.empty() && is_c0_control_or_space(raw_input.front()))
            raw_input.remove_prefix(1);
        while (!raw_input.empty() && is_c0_control_or_space(raw_input.back()))
            raw_input.remove_suffix(1);
    }
    // 2.-3. Remove all ASCII tab or newline from input.
    std::string stripped;
    std::string_view input = raw_input;
    if (may_contain_tab_or_newline(raw_input)) {
        for (char c : raw_input) {
            if (!is_tab_or_newline(c))
                continue;
            stripped.reserve(raw_input.size());
            for (char d : raw_input)
                if (!is_tab_or_newline(d))
                    stripped += d;
            input = stripped;
            break;
        }
    }

    // 4. Let state be state override if given, or scheme start state otherwise.
    State state = state_override != State::None ? state_override : State::SchemeStart;
    // 5. The encoding is always UTF-8 here. 6. Let buffer be the empty string.
    std::string buffer;
    // 7. Let atSignSeen, insideBrackets, and passwordTokenSeen be false.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto n = static_cast<ptrdiff_t>(input.size());
    const bool has_override = state_override != State::None;
    // Whether the scheme is special, asked for nearly every character; kept in step with the
    // scheme.
    bool special = is_special(url);

    // "remaining starts with c": the code point after pointer is c.
    auto remaining_starts_with = [&](ptrdiff_t pointer, char c) {
        return pointer + 1 < n && input[pointer + 1] == c;
    };
    // The states below take one code point per step. Where a step would only append a byte,
    // a whole run of such bytes is taken at once; the result is the same, and most of a URL is
    // such runs. Returns the run from `pointer` (at least one byte) and moves `pointer` to its
    // last byte.
    auto take_run = [&](ptrdiff_t& pointer, auto&& ordinary) {
        ptrdiff_t end = pointer + 1;
        while (end < n && ordinary(static_cast<unsigned char>(input[end])))
            ++end;
        std::string_view run = input.substr(pointer, end - pointer);
        pointer = end - 1;
        return run;
    };

    // 8. Let pointer be a pointer for input.
    // 9. Keep running the state machine; after each step, stop if pointer points to the EOF code
    //    point, otherwise increase pointer by 1.
    for (ptrdiff_t pointer = 0;; ++pointer) {
        const int c = pointer < n ? static_cast<unsigned char>(input[pointer]) : eof;
        switch (state) {
        // -> scheme start state: https://url.spec.whatwg.org/#scheme-start-state
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                // 1. An ASCII alpha: append c, lowercased, to buffer; -> scheme state.
                buffer += ascii_lower(static_cast<char>(c));
                state = State::Scheme;
            } else if (!has_override) {
                // 2. Without state override: -> no scheme state, decrease pointer by 1.
                state = State::NoScheme;
                --pointer;
            } else {
                // 3. Otherwise, return failure.
                return Outcome::Failure;
            }
            break;

        // -> scheme state: https://url.spec.whatwg.org/#scheme-state
        case State::Scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                // 1. Append c, lowercased, to buffer.
                buffer += ascii_lower(static_cast<char>(c));
            } else if (c == ':') {
                // 2. c is ":".
                // 2.1. With state override, refuse a change between special and not special, to
                //      "file" from a URL with credentials or a port, and from "file" with an
                //      empty host: return (unchanged).
                if (has_override) {
                    bool buffer_special = is_special_scheme(buffer);
                    if (special != buffer_special)
                        return Outcome::Success;
                    if ((includes_credentials(url) || url.m_port) && buffer == "file")
                        return Outcome::Success;
                    if (url.m_scheme == "file" && url.m_host_type == HostType::Empty)
                        return Outcome::Success;
                }
                // 2.2. Set url's scheme to buffer. 2.4. Set buffer to the empty string.
                url.m_scheme = std::move(buffer);
                buffer.clear();
                special = is_special(url);
                // 2.3. With state override, drop a port that is now the default one; return.
                if (has_override) {
                    if (url.m_port && is_default_port(url.m_scheme, *url.m_port))
                        url.m_port.reset();
                    return Outcome::Success;
                }
                if (url.m_scheme == "file") {
                    // 2.5. -> file state.
                    state = State::File;
                } else if (special && base && base->m_scheme == url.m_scheme) {
                    // 2.6. Special, with a base of the same scheme: -> special relative or
                    //      authority state.
                    state = State::SpecialRelativeOrAuthority;
                } else if (special) {
                    // 2.7. -> special authority slashes state.
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with(pointer, '/')) {
                    // 2.8. -> path or authority state, increase pointer by 1.
                    state = State::PathOrAuthority;
                    ++pointer;
                } else {
                    // 2.9. Set url's path to the empty string; -> opaque path state.
                    url.m_path.clear();
                    url.m_opaque_path = true;
                    state = State::OpaquePath;
                }
            } else if (!has_override) {
                // 3. Without state override: buffer to the empty string, -> no scheme state, and
                //    start over from the first code point.
                buffer.clear();
                state = State::NoScheme;
                pointer = -1;
            } else {
                // 4. Otherwise, return failure.
                return Outcome::Failure;
            }
            break;

        // -> no scheme state: https://url.spec.whatwg.org/#no-scheme-state
        case State::NoScheme:
            // 1. No base, or a base with an opaque path and c is not "#": return failure.
            if (!base || (base->m_opaque_path && c != '#'))
                return Outcome::Failure;
            if (base->m_opaque_path && c == '#') {
                // 2. Take scheme, path and query from base, fragment empty; -> fragment state.
                url.m_scheme = base->m_scheme;
                special = is_special(url);
                url.m_path = base->m_path;
                url.m_opaque_path = true;
                url.m_query = base->m_query;
                url.m_has_query = base->m_has_query;
                url.m_fragment.clear();
                url.m_has_fragment = true;
                state = State::Fragment;
            } else if (base->m_scheme != "file") {
                // 3. -> relative state, decrease pointer by 1.
                state = State::Relative;
                --pointer;
            } else {
                // 4. -> file state, decrease pointer by 1.
                state = State::File;
                --pointer;
            }
            break;

        // -> special relative or authority state:
        //    https://url.spec.whatwg.org/#special-relative-or-authority-state
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with(pointer, '/')) {
                // 1. "//": -> special authority ignore slashes state, increase pointer by 1.
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                // 2. Otherwise -> relative state, decrease pointer by 1.
                state = State::Relative;
                --pointer;
            }
            break;

        // -> path or authority state: https://url.spec.whatwg.org/#path-or-authority-state
        case State::PathOrAuthority:
            if (c == '/') {
                // 1. -> authority state.
                state = State::Authority;
            } else {
                // 2. -> path state, decrease pointer by 1.
                state = State::Path;
                --pointer;
            }
            break;

        // -> relative state: https://url.spec.whatwg.org/#relative-state
        case State::Relative:
            // 2. Set url's scheme to base's scheme.
            url.m_scheme = base->m_scheme;
            special = is_special(url);
            if (c == '/' || (special && c == '\\')) {
                // 3.-4. "/" (or "\" when special): -> relative slash state.
                state = State::RelativeSlash;
            } else {
                // 5.1. Take credentials, host, port, path and query from base.
                copy_authority(url, *base);
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                url.m_has_query = base->m_has_query;
                if (c == '?') {
                    // 5.2. Query to the empty string; -> query state.
                    url.m_query.clear();
                    url.m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    // 5.3. Fragment to the empty string; -> fragment state.
                    url.m_fragment.clear();
                    url.m_has_fragment = true;
                    state = State::Fragment;
                } else if (c != eof) {
                    // 5.4. Query to null, shorten url's path; -> path state, decrease pointer.
                    url.m_query.clear();
                    url.m_has_query = false;
                    shorten_path(url);
                    state = State::Path;
                    --pointer;
                }
            }
            break;

        // -> relative slash state: https://url.spec.whatwg.org/#relative-slash-state
        case State::RelativeSlash:
            if (special && (c == '/' || c == '\\')) {
                // 1. -> special authority ignore slashes state.
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                // 2. -> authority state.
                state = State::Authority;
            } else {
                // 3. Take credentials, host and port from base; -> path state, decrease pointer.
                copy_authority(url, *base);
                state = State::Path;
                --pointer;
            }
            break;

        // -> special authority slashes state:
        //    https://url.spec.whatwg.org/#special-authority-slashes-state
        case State::SpecialAuthoritySlashes:
            if (c == '/' && remaining_starts_with(pointer, '/')) {
                // 1. "//": -> special authority ignore slashes state, increase pointer by 1.
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                // 2. Otherwise the same state, decrease pointer by 1.
                state = State::SpecialAuthorityIgnoreSlashes;
                --pointer;
            }
            break;

        // -> special authority ignore slashes state:
        //    https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
        case State::SpecialAuthorityIgnoreSlashes:
            // 1. Neither "/" nor "\": -> authority state, decrease pointer by 1.
            // 2. Otherwise stay (the slash is skipped).
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --pointer;
            }
            break;

        // -> authority state: https://url.spec.whatwg.org/#authority-state
        case State::Authority:
            if (c == '@') {
                // 1.2. A second "@": prepend "%40" to buffer. 1.3. atSignSeen = true.
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                // 1.4. The first ":" separates username from password; every other code point
                //      is percent-encoded with the userinfo set into the one being read.
                for (char b : buffer) {
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_percent_encoded(password_token_seen ? url.m_password : url.m_username,
                                           static_cast<unsigned char>(b),
                                           userinfo_percent_encode_set);
                }
                // 1.5. Set buffer to the empty string.
                buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                // 2.1. Credentials without a host: return failure.
                if (at_sign_seen && buffer.empty())
                    return Outcome::Failure;
                // 2.2. Decrease pointer by buffer's length + 1, empty buffer; -> host state.
                pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                // 3. Append c to buffer.
                buffer += take_run(pointer, [&](unsigned char b) {
                    return b != '@' && b != '/' && b != '?' && b != '#' && b != '\\';
                });
            }
            break;

        // -> host state, hostname state: https://url.spec.whatwg.org/#host-state
        case State::Host:
        case State::Hostname:
            if (has_override && url.m_scheme == "file") {
                // 1. A "file" URL's host is set through the file host state.
                --pointer;
                state = State::FileHost;
            } else if (c == ':' && !inside_brackets) {
                // 2.1. Empty host: return failure.
                if (buffer.empty())
                    return Outcome::Failure;
                // 2.2. The hostname setter takes no port: return failure.
                if (state_override == State::Hostname)
                    return Outcome::Failure;
                // 2.3.-2.4. Host-parse buffer; failure returns failure.
                auto host = host_parse(buffer, !special);
                if (!host)
                    return Outcome::Failure;
                // 2.5. Set url's host, empty buffer; -> port state.
                set_host(url, std::move(*host));
                buffer.clear();
                state = State::Port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                // 3. Decrease pointer by 1, then:
                --pointer;
                // 3.1. A special URL needs a host: return failure.
                if (special && buffer.empty())
                    return Outcome::Failure;
                // 3.2. With state override, no empty host for a URL with credentials or a port.
                if (has_override && buffer.empty() && (includes_credentials(url) || url.m_port))
                    return Outcome::Failure;
                // 3.3.-3.4. Host-parse buffer; failure returns failure.
                auto host = host_parse(buffer, !special);
                if (!host)
                    return Outcome::Failure;
                // 3.5. Set url's host, empty buffer; -> path start state.
                set_host(url, std::move(*host));
                buffer.clear();
                state = State::PathStart;
                // 3.6. With state override, return.
                if (has_override)
                    return Outcome::Success;
            } else {
                // 4.1.-4.2. Track "[" ... "]" so that an IPv6 address's ":" is not a port.
                if (c == '[')
                    inside_brackets = true;
                else if (c == ']')
                    inside_brackets = false;
                // 4.3. Append c to buffer.
                buffer += take_run(pointer, [&](unsigned char b) {
                    return b != ':' && b != '/' && b != '?' && b != '#' && b != '\\' && b != '[' &&
                           b != ']';
                });
            }
            break;

        // -> port state: https://url.spec.whatwg.org/#port-state
        case State::Port:
            if (is_ascii_digit(c)) {
                // 1. Append c to buffer.
                buffer += static_cast<char>(c);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                       has_override) {
                // 2. The end of the port (or anything, with state override):
                if (!buffer.empty()) {
                    // 2.1.1. The port's value in radix 10; leading zeros are allowed.
                    size_t first = buffer.find_first_not_of('0');
                    std::string_view digits =
                        first == std::string::npos ? "0" : std::string_view(buffer).substr(first);
                    // 2.1.2. Greater than 2^16 - 1: return failure.
                    if (digits.size() > 5)
                        return Outcome::Failure;
                    unsigned port = 0;
                    std::from_chars(digits.data(), digits.data() + digits.size(), port);
                    if (port > 65535)
                        return Outcome::Failure;
                    // 2.1.3. Null if it is the scheme's default port, else port.
                    if (is_default_port(url.m_scheme, static_cast<uint16_t>(port)))
                        url.m_port.reset();
                    else
                        url.m_port = static_cast<uint16_t>(port);
                    // 2.1.4. Empty buffer. 2.1.5. With state override, return.
                    buffer.clear();
                    if (has_override)
                        return Outcome::Success;
                }
                // 2.2. With state override (and no digits), return failure.
                if (has_override)
                    return Outcome::Failure;
                // 2.3. -> path start state, decrease pointer by 1.
                state = State::PathStart;
                --pointer;
            } else {
                // 3. Otherwise, return failure.
                return Outcome::Failure;
            }
            break;

        // -> file state: https://url.spec.whatwg.org/#file-state
        case State::File:
            // 1. Scheme "file". 2. Host the empty string.
            url.m_scheme = "file";
            special = true;
            url.m_host.clear();
            url.m_host_type = HostType::Empty;
            if (c == '/' || c == '\\') {
                // 3. -> file slash state.
                state = State::FileSlash;
            } else if (base && base->m_scheme == "file") {
                // 4.1. Take host, path and query from base.
                url.m_host = base->m_host;
                url.m_host_type = base->m_host_type;
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                url.m_has_query = base->m_has_query;
                if (c == '?') {
                    // 4.2. Query to the empty string; -> query state.
                    url.m_query.clear();
                    url.m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    // 4.3. Fragment to the empty string; -> fragment state.
                    url.m_fragment.clear();
                    url.m_has_fragment = true;
                    state = State::Fragment;
                } else if (c != eof) {
                    // 4.4.1. Query to null.
                    url.m_query.clear();
                    url.m_has_query = false;
                    // 4.4.2. Shorten url's path, unless the rest starts with a Windows drive
                    //        letter, which 4.4.3 replaces the path with.
                    if (!starts_with_windows_drive_letter(input.substr(pointer)))
                        shorten_path(url);
                    else
                        url.m_path.clear();
                    // 4.4.4. -> path state, decrease pointer by 1.
                    state = State::Path;
                    --pointer;
                }
            } else {
                // 5. -> path state, decrease pointer by 1.
                state = State::Path;
                --pointer;
            }
            break;

        // -> file slash state: https://url.spec.whatwg.org/#file-slash-state
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                // 1. -> file host state.
                state = State::FileHost;
            } else {
                // 2.1. With a "file" base: take its host, and its drive letter when the rest does
                //      not start with one.
                if (base && base->m_scheme == "file") {
                    url.m_host = base->m_host;
                    url.m_host_type = base->m_host_type;
                    std::string_view rest =
                        pointer < n ? input.substr(pointer) : std::string_view{};
                    if (!starts_with_windows_drive_letter(rest) &&
                        is_normalized_windows_drive_letter(first_segment(*base))) {
                        url.m_path += '/';
                        url.m_path += first_segment(*base);
                    }
                }
                // 2.2. -> path state, decrease pointer by 1.
                state = State::Path;
                --pointer;
            }
            break;

        // -> file host state: https://url.spec.whatwg.org/#file-host-state
        case State::FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                // 1. Decrease pointer by 1, then:
                --pointer;
                if (!has_override && is_windows_drive_letter(buffer)) {
                    // 1.1. A drive letter is no host: -> path state. The buffer is kept: it
                    //      becomes the first path segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    // 1.2. Host the empty string; with state override, return; -> path start.
                    url.m_host.clear();
                    url.m_host_type = HostType::Empty;
                    if (has_override)
                        return Outcome::Success;
                    state = State::PathStart;
                } else {
                    // 1.3.1.-1.3.2. Host-parse buffer; failure returns failure.
                    auto host = host_parse(buffer, !special);
                    if (!host)
                        return Outcome::Failure;
                    // 1.3.3. "localhost" becomes the empty host.
                    if (host->serialized == "localhost") {
                        host->serialized.clear();
                        host->type = HostType::Empty;
                    }
                    // 1.3.4. Set url's host. 1.3.5. With state override, return.
                    set_host(url, std::move(*host));
                    if (has_override)
                        return Outcome::Success;
                    // 1.3.6. Empty buffer; -> path start state.
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                // 2. Append c to buffer.
                buffer += static_cast<char>(c);
            }
            break;

        // -> path start state: https://url.spec.whatwg.org/#path-start-state
        case State::PathStart:
            if (special) {
                // 1. -> path state; decrease pointer by 1 unless c is "/" or "\".
                state = State::Path;
                if (c != '/' && c != '\\')
                    --pointer;
            } else if (!has_override && c == '?') {
                // 2. Query to the empty string; -> query state.
                url.m_query.clear();
                url.m_has_query = true;
                state = State::Query;
            } else if (!has_override && c == '#') {
                // 3. Fragment to the empty string; -> fragment state.
                url.m_fragment.clear();
                url.m_has_fragment = true;
                state = State::Fragment;
            } else if (c != eof) {
                // 4. -> path state; decrease pointer by 1 unless c is "/".
                state = State::Path;
                if (c != '/')
                    --pointer;
            } else if (has_override && url.m_host_type == HostType::None) {
                // 5. With state override and a null host, append the empty string to the path.
                url.m_path += '/';
            }
            break;

        // -> path state: https://url.spec.whatwg.org/#path-state
        case State::Path:
            if (c == eof || c == '/' || (special && c == '\\') ||
                (!has_override && (c == '?' || c == '#'))) {
                // 1. The end of a segment:
                const bool slash = c == '/' || (special && c == '\\');
                if (is_double_dot_segment(buffer)) {
                    // 1.2. "..": shorten url's path; at the end, append the empty string.
                    shorten_path(url);
                    if (!slash)
                        url.m_path += '/';
                } else if (is_single_dot_segment(buffer)) {
                    // 1.3. ".": at the end, append the empty string.
                    if (!slash)
                        url.m_path += '/';
                } else {
                    // 1.4.1. A leading drive letter's "|" becomes ":".
                    if (url.m_scheme == "file" && url.m_path.empty() &&
                        is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    // 1.4.2. Append buffer to url's path.
                    url.m_path += '/';
                    url.m_path += buffer;
                }
                // 1.5. Set buffer to the empty string.
                buffer.clear();
                if (c == '?') {
                    // 1.6. Query to the empty string; -> query state.
                    url.m_query.clear();
                    url.m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    // 1.7. Fragment to the empty string; -> fragment state.
                    url.m_fragment.clear();
                    url.m_has_fragment = true;
                    state = State::Fragment;
                }
            } else {
                // 2.3. UTF-8 percent-encode c using the path percent-encode set, append to
                //      buffer.
                if (path_percent_encode_set[c])
                    percent_encode_byte(buffer, static_cast<unsigned char>(c));
                else
                    buffer += take_run(pointer, [&](unsigned char b) {
                        return !path_percent_encode_set[b] && b != '/' && b != '\\' && b != '?' &&
                               b != '#';
                    });
            }
            break;

        // -> opaque path state: https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
        case State::OpaquePath:
            if (c == '?') {
                // 1. Query to the empty string; -> query state.
                url.m_query.clear();
                url.m_has_query = true;
                state = State::Query;
            } else if (c == '#') {
                // 2. Fragment to the empty string; -> fragment state.
                url.m_fragment.clear();
                url.m_has_fragment = true;
                state = State::Fragment;
            } else if (c == ' ') {
                // 3. A space before "?" or "#" is "%20": a space that ends the path would be lost
                //    to trimming on the next parse.
                if (remaining_starts_with(pointer, '?') || remaining_starts_with(pointer, '#'))
                    url.m_path += "%20";
                else
                    url.m_path += ' ';
            } else if (c != eof) {
                // 4.3. UTF-8 percent-encode c using the C0 control percent-encode set, append to
                //      url's path.
                append_percent_encoded(url.m_path, static_cast<unsigned char>(c),
                                       c0_control_percent_encode_set);
            }
            break;

        // -> query state: https://url.spec.whatwg.org/#query-state
        case State::Query:
            // 1. The encoding is UTF-8, which percent-encodes byte by byte, so the buffer of the
            //    standard is not needed: each code point goes to url's query directly.
            if ((!has_override && c == '#') || c == eof) {
                // 2.4. "#": fragment to the empty string; -> fragment state.
                if (c == '#') {
                    url.m_fragment.clear();
                    url.m_has_fragment = true;
                    state = State::Fragment;
                }
            } else {
                // 2.1.-2.2., 3. Percent-encode with the special-query set for special URLs, the
                //    query set otherwise.
                const PercentEncodeSet& set =
                    special ? special_query_percent_encode_set : query_percent_encode_set;
                if (set[c])
                    percent_encode_byte(url.m_query, static_cast<unsigned char>(c));
                else
                    url.m_query +=
                        take_run(pointer, [&](unsigned char b) { return !set[b] && b != '#'; });
            }
            break;

        // -> fragment state: https://url.spec.whatwg.org/#fragment-state
        case State::Fragment:
            // 1.3. UTF-8 percent-encode c using the fragment percent-encode set, append to url's
            //      fragment.
            if (c == eof)
                break;
            if (fragment_percent_encode_set[c])
                percent_encode_byte(url.m_fragment, static_cast<unsigned char>(c));
            else
                url.m_fragment += take_run(
                    pointer, [](unsigned char b) { return !fragment_percent_encode_set[b]; });
            break;

        case State::None:
            return Outcome::Failure;
        }
        if (pointer >= n)
            break;
    }
    // 10. Return url.
    return Outcome::Success;
}

std::optional<URL> URL::parse(std::string_view input, const URL* base) {
    URL url;
    if (Parser::basic_url_parse(input, base, url, State::None) != Parser::Outcome::Success)
        return std::nullopt;
    return url;
}

bool URL::can_parse(std::string_view input, const URL* base) {
    URL url;
    return Parser::basic_url_parse(input, base, url, State::None) == Parser::Outcome::Success;
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string URL::href() const {
    std::string out;
    out.reserve(m_scheme.size() + m_username.size() + m_password.size() + m_host.size() +
                m_path.size() + m_query.size() + m_fragment.size() + 16);
    out += m_scheme;
    out += ':';
    if (m_host_type != HostType::None) {
        out += "//";
        if (has_credentials()) {
            out += m_username;
            if (!m_password.empty()) {
                out += ':';
                out += m_password;
            }
            out += '@';
        }
        out += m_host;
        if (m_port) {
            out += ':';
            out += std::to_string(*m_port);
        }
    } else if (!m_opaque_path && m_path.size() > 1 && m_path[0] == '/' && m_path[1] == '/') {
        // Without it "//" would read back as an authority.
        out += "/.";
    }
    out += m_path;
    if (m_has_query) {
        out += '?';
        out += m_query;
    }
    if (m_has_fragment) {
        out += '#';
        out += m_fragment;
    }
    return out;
}

std::string URL::protocol() const {
    return m_scheme + ':';
}
std::string_view URL::scheme() const {
    return m_scheme;
}
std::string URL::username() const {
    return m_username;
}
std::string URL::password() const {
    return m_password;
}

std::string URL::host() const {
    if (m_host_type == HostType::None)
        return {};
    if (!m_port)
        return m_host;
    return m_host + ':' + std::to_string(*m_port);
}

std::string URL::hostname() const {
    return m_host;
}
bool URL::has_host() const {
    return m_host_type != HostType::None;
}
std::string URL::port() const {
    return m_port ? std::to_string(*m_port) : std::string();
}
std::optional<uint16_t> URL::port_number() const {
    return m_port;
}
std::string URL::pathname() const {
    return m_path;
}

std::string URL::search() const {
    if (!m_has_query || m_query.empty())
        return {};
    return '?' + m_query;
}

std::string URL::hash() const {
    if (!m_has_fragment || m_fragment.empty())
        return {};
    return '#' + m_fragment;
}

std::string URL::query() const {
    return m_query;
}
bool URL::has_query() const {
    return m_has_query;
}
std::string URL::fragment() const {
    return m_fragment;
}
bool URL::has_fragment() const {
    return m_has_fragment;
}

// https://url.spec.whatwg.org/#concept-url-origin
std::string URL::origin() const {
    if (m_scheme == "blob") {
        auto path_url = parse(pathname());
        if (path_url && (path_url->m_scheme == "http" || path_url->m_scheme == "https"))
            return path_url->origin();
        return "null";
    }
    if (m_scheme == "ftp" || m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" ||
        m_scheme == "wss") {
        std::string out = m_scheme + "://" + m_host;
        if (m_port) {
            out += ':';
            out += std::to_string(*m_port);
        }
        return out;
    }
    return "null";
}

bool URL::is_special() const {
    return is_special_scheme(m_scheme);
}
bool URL::has_opaque_path() const {
    return m_opaque_path;
}
bool URL::has_credentials() const {
    return !m_username.empty() || !m_password.empty();
}

// The setters of https://url.spec.whatwg.org/#urlutils-members.

bool URL::set_href(std::string_view value) {
    auto parsed = parse(value);
    if (!parsed)
        return false;
    *this = std::move(*parsed);
    return true;
}

void URL::set_protocol(std::string_view value) {
    std::string input(value);
    input += ':';
    Parser::basic_url_parse(input, nullptr, *this, State::SchemeStart);
}

namespace {
// https://url.spec.whatwg.org/#cannot-have-a-username-password-port
bool cannot_have_username_password_port(HostType host_type, std::string_view scheme) {
    return host_type == HostType::None || host_type == HostType::Empty || scheme == "file";
}
} // namespace

void URL::set_username(std::string_view value) {
    if (cannot_have_username_password_port(m_host_type, m_scheme))
        return;
    m_username.clear();
    append_percent_encoded(m_username, value, userinfo_percent_encode_set);
}

void URL::set_password(std::string_view value) {
    if (cannot_have_username_password_port(m_host_type, m_scheme))
        return;
    m_password.clear();
    append_percent_encoded(m_password, value, userinfo_percent_encode_set);
}

void URL::set_host(std::string_view value) {
    if (m_opaque_path)
        return;
    Parser::basic_url_parse(value, nullptr, *this, State::Host);
}

void URL::set_hostname(std::string_view value) {
    if (m_opaque_path)
        return;
    Parser::basic_url_parse(value, nullptr, *this, State::Hostname);
}

void URL::set_port(std::string_view value) {
    if (cannot_have_username_password_port(m_host_type, m_scheme))
        return;
    if (value.empty()) {
        m_port.reset();
        return;
    }
    Parser::basic_url_parse(value, nullptr, *this, State::Port);
}

void URL::set_pathname(std::string_view value) {
    if (m_opaque_path)
        return;
    m_path.clear();
    Parser::basic_url_parse(value, nullptr, *this, State::PathStart);
}

namespace {
// https://url.spec.whatwg.org/#potentially-strip-trailing-spaces-from-an-opaque-path
void strip_trailing_spaces(std::string& path, bool opaque, bool has_query, bool has_fragment) {
    if (!opaque || has_query || has_fragment)
        return;
    while (!path.empty() && path.back() == ' ')
        path.pop_back();
}
} // namespace

void URL::set_search(std::string_view value) {
    if (value.empty()) {
        m_query.clear();
        m_has_query = false;
        strip_trailing_spaces(m_path, m_opaque_path, m_has_query, m_has_fragment);
        return;
    }
    if (value.front() == '?')
        value.remove_prefix(1);
    m_query.clear();
    m_has_query = true;
    Parser::basic_url_parse(value, nullptr, *this, State::Query);
}

void URL::set_hash(std::string_view value) {
    if (value.empty()) {
        m_fragment.clear();
        m_has_fragment = false;
        strip_trailing_spaces(m_path, m_opaque_path, m_has_query, m_has_fragment);
        return;
    }
    if (value.front() == '#')
        value.remove_prefix(1);
    m_fragment.clear();
    m_has_fragment = true;
    Parser::basic_url_parse(value, nullptr, *this, State::Fragment);
}

// https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks
namespace detail {

std::optional<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty())
        return std::string();
    auto url = URL::parse(std::string(value) + "://dummy.test");
    if (!url)
        return std::nullopt;
    return std::string(url->scheme());
}

std::optional<std::string> canonicalize_username(std::string_view value) {
    std::string out;
    append_percent_encoded(out, value, userinfo_percent_encode_set);
    return out;
}

std::optional<std::string> canonicalize_password(std::string_view value) {
    return canonicalize_username(value);
}

std::optional<std::string> canonicalize_hostname(std::string_view value,
                                                 std::optional<std::string_view> protocol) {
    if (value.empty())
        return std::string();
    // Without a protocol the host is read as a special URL's host (a domain, IDNA applied), which
    // is what the hostname of every URL the program matches is.
    auto url = Parser::parse_dummy(value, State::Hostname, [&](URL& dummy) {
        Parser::scheme(dummy) = protocol ? *protocol : "https";
    });
    if (!url)
        return std::nullopt;
    return url->hostname();
}

std::optional<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        bool hex = is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':')
            return std::nullopt;
        out += ascii_lower(static_cast<char>(c));
    }
    return out;
}

std::optional<std::string> canonicalize_port(std::string_view value,
                                             std::optional<std::string_view> protocol) {
    if (value.empty())
        return std::string();
    auto url = Parser::parse_dummy(value, State::Port, [&](URL& dummy) {
        if (protocol)
            Parser::scheme(dummy) = *protocol;
    });
    if (!url)
        return std::nullopt;
    return url->port();
}

std::optional<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty())
        return std::string();
    const bool leading_slash = value.front() == '/';
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    auto url = Parser::parse_dummy(modified, State::PathStart, [](URL&) {});
    if (!url)
        return std::nullopt;
    std::string result = url->pathname();
    if (!leading_slash)
        result.erase(0, 2);
    return result;
}

std::optional<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty())
        return std::string();
    auto url = Parser::parse_dummy(value, State::OpaquePath, Parser::make_opaque);
    if (!url)
        return std::nullopt;
    return url->pathname();
}

std::optional<std::string> canonicalize_search(std::string_view value) {
    if (value.empty())
        return std::string();
    auto url = Parser::parse_dummy(value, State::Query, Parser::set_empty_query);
    if (!url)
        return std::nullopt;
    return url->query();
}

std::optional<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty())
        return std::string();
    auto url = Parser::parse_dummy(value, State::Fragment, Parser::set_empty_fragment);
    if (!url)
        return std::nullopt;
    return url->fragment();
}

} // namespace detail
} // namespace velto::url
