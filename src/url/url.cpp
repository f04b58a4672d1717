// The basic URL parser, serializer and API of the URL Standard: https://url.spec.whatwg.org/
// The states and their numbered steps follow https://url.spec.whatwg.org/#concept-basic-url-parser.

#include "url/url.h"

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
char to_ascii_lower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (to_ascii_lower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return true;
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
    return s == "." || equals_ignoring_case(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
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

Parser::Outcome Parser::basic_url_parse(std::string_view raw_input, const URL* base, URL& url,
                                        State state_override) {
    // Leading and trailing C0 controls and spaces go first, then every tab and newline.
    if (state_override == State::None) {
        while (!raw_input.empty() && is_c0_control_or_space(raw_input.front()))
            raw_input.remove_prefix(1);
        while (!raw_input.empty() && is_c0_control_or_space(raw_input.back()))
            raw_input.remove_suffix(1);
    }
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

    State state = state_override != State::None ? state_override : State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto n = static_cast<ptrdiff_t>(input.size());
    const bool has_override = state_override != State::None;
    // Whether the scheme is special, asked for nearly every character; kept in step with the
    // scheme.
    bool special = is_special(url);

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

    for (ptrdiff_t pointer = 0;; ++pointer) {
        const int c = pointer < n ? static_cast<unsigned char>(input[pointer]) : eof;
        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += to_ascii_lower(c);
                state = State::Scheme;
            } else if (!has_override) {
                state = State::NoScheme;
                --pointer;
            } else {
                return Outcome::Failure;
            }
            break;

        case State::Scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer += to_ascii_lower(c);
            } else if (c == ':') {
                if (has_override) {
                    bool buffer_special = is_special_scheme(buffer);
                    if (special != buffer_special)
                        return Outcome::Success;
                    if ((includes_credentials(url) || url.m_port) && buffer == "file")
                        return Outcome::Success;
                    if (url.m_scheme == "file" && url.m_host_type == HostType::Empty)
                        return Outcome::Success;
                }
                url.m_scheme = std::move(buffer);
                buffer.clear();
                special = is_special(url);
                if (has_override) {
                    if (url.m_port && is_default_port(url.m_scheme, *url.m_port))
                        url.m_port.reset();
                    return Outcome::Success;
                }
                if (url.m_scheme == "file") {
                    state = State::File;
                } else if (special && base && base->m_scheme == url.m_scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (special) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with(pointer, '/')) {
                    state = State::PathOrAuthority;
                    ++pointer;
                } else {
                    url.m_path.clear();
                    url.m_opaque_path = true;
                    state = State::OpaquePath;
                }
            } else if (!has_override) {
                buffer.clear();
                state = State::NoScheme;
                pointer = -1;
            } else {
                return Outcome::Failure;
            }
            break;

        case State::NoScheme:
            if (!base || (base->m_opaque_path && c != '#'))
                return Outcome::Failure;
            if (base->m_opaque_path && c == '#') {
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
                state = State::Relative;
                --pointer;
            } else {
                state = State::File;
                --pointer;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with(pointer, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                state = State::Relative;
                --pointer;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --pointer;
            }
            break;

        case State::Relative:
            url.m_scheme = base->m_scheme;
            special = is_special(url);
            if (c == '/' || (special && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                copy_authority(url, *base);
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                url.m_has_query = base->m_has_query;
                if (c == '?') {
                    url.m_query.clear();
                    url.m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment.clear();
                    url.m_has_fragment = true;
                    state = State::Fragment;
                } else if (c != eof) {
                    url.m_query.clear();
                    url.m_has_query = false;
                    shorten_path(url);
                    state = State::Path;
                    --pointer;
                }
            }
            break;

        case State::RelativeSlash:
            if (special && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                copy_authority(url, *base);
                state = State::Path;
                --pointer;
            }
            break;

        case State::SpecialAuthoritySlashes:
            if (c == '/' && remaining_starts_with(pointer, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                state = State::SpecialAuthorityIgnoreSlashes;
                --pointer;
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --pointer;
            }
            break;

        case State::Authority:
            if (c == '@') {
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char b : buffer) {
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_percent_encoded(password_token_seen ? url.m_password : url.m_username,
                                           static_cast<unsigned char>(b),
                                           userinfo_percent_encode_set);
                }
                buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && buffer.empty())
                    return Outcome::Failure;
                pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += take_run(pointer, [&](unsigned char b) {
                    return b != '@' && b != '/' && b != '?' && b != '#' && b != '\\';
                });
            }
            break;

        case State::Host:
        case State::Hostname:
            if (has_override && url.m_scheme == "file") {
                --pointer;
                state = State::FileHost;
            } else if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return Outcome::Failure;
                if (state_override == State::Hostname)
                    return Outcome::Failure;
                auto host = host_parse(buffer, !special);
                if (!host)
                    return Outcome::Failure;
                set_host(url, std::move(*host));
                buffer.clear();
                state = State::Port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --pointer;
                if (special && buffer.empty())
                    return Outcome::Failure;
                if (has_override && buffer.empty() && (includes_credentials(url) || url.m_port))
                    return Outcome::Failure;
                auto host = host_parse(buffer, !special);
                if (!host)
                    return Outcome::Failure;
                set_host(url, std::move(*host));
                buffer.clear();
                state = State::PathStart;
                if (has_override)
                    return Outcome::Success;
            } else {
                if (c == '[')
                    inside_brackets = true;
                else if (c == ']')
                    inside_brackets = false;
                buffer += take_run(pointer, [&](unsigned char b) {
                    return b != ':' && b != '/' && b != '?' && b != '#' && b != '\\' && b != '[' &&
                           b != ']';
                });
            }
            break;

        case State::Port:
            if (is_ascii_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                       has_override) {
                if (!buffer.empty()) {
                    // Leading zeros are allowed; anything above 65535 is not.
                    size_t first = buffer.find_first_not_of('0');
                    std::string_view digits =
                        first == std::string::npos ? "0" : std::string_view(buffer).substr(first);
                    if (digits.size() > 5)
                        return Outcome::Failure;
                    unsigned port = 0;
                    std::from_chars(digits.data(), digits.data() + digits.size(), port);
                    if (port > 65535)
                        return Outcome::Failure;
                    if (is_default_port(url.m_scheme, static_cast<uint16_t>(port)))
                        url.m_port.reset();
                    else
                        url.m_port = static_cast<uint16_t>(port);
                    buffer.clear();
                    if (has_override)
                        return Outcome::Success;
                }
                if (has_override)
                    return Outcome::Failure;
                state = State::PathStart;
                --pointer;
            } else {
                return Outcome::Failure;
            }
            break;

        case State::File:
            url.m_scheme = "file";
            special = true;
            url.m_host.clear();
            url.m_host_type = HostType::Empty;
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->m_scheme == "file") {
                url.m_host = base->m_host;
                url.m_host_type = base->m_host_type;
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                url.m_has_query = base->m_has_query;
                if (c == '?') {
                    url.m_query.clear();
                    url.m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment.clear();
                    url.m_has_fragment = true;
                    state = State::Fragment;
                } else if (c != eof) {
                    url.m_query.clear();
                    url.m_has_query = false;
                    if (!starts_with_windows_drive_letter(input.substr(pointer)))
                        shorten_path(url);
                    else
                        url.m_path.clear();
                    state = State::Path;
                    --pointer;
                }
            } else {
                state = State::Path;
                --pointer;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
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
                state = State::Path;
                --pointer;
            }
            break;

        case State::FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer;
                if (!has_override && is_windows_drive_letter(buffer)) {
                    // The buffer is kept: it becomes the first path segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.m_host.clear();
                    url.m_host_type = HostType::Empty;
                    if (has_override)
                        return Outcome::Success;
                    state = State::PathStart;
                } else {
                    auto host = host_parse(buffer, !special);
                    if (!host)
                        return Outcome::Failure;
                    if (host->serialized == "localhost") {
                        host->serialized.clear();
                        host->type = HostType::Empty;
                    }
                    set_host(url, std::move(*host));
                    if (has_override)
                        return Outcome::Success;
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::PathStart:
            if (special) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --pointer;
            } else if (!has_override && c == '?') {
                url.m_query.clear();
                url.m_has_query = true;
                state = State::Query;
            } else if (!has_override && c == '#') {
                url.m_fragment.clear();
                url.m_has_fragment = true;
                state = State::Fragment;
            } else if (c != eof) {
                state = State::Path;
                if (c != '/')
                    --pointer;
            } else if (has_override && url.m_host_type == HostType::None) {
                url.m_path += '/';
            }
            break;

        case State::Path:
            if (c == eof || c == '/' || (special && c == '\\') ||
                (!has_override && (c == '?' || c == '#'))) {
                const bool slash = c == '/' || (special && c == '\\');
                if (is_double_dot_segment(buffer)) {
                    shorten_path(url);
                    if (!slash)
                        url.m_path += '/';
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash)
                        url.m_path += '/';
                } else {
                    if (url.m_scheme == "file" && url.m_path.empty() &&
                        is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    url.m_path += '/';
                    url.m_path += buffer;
                }
                buffer.clear();
                if (c == '?') {
                    url.m_query.clear();
                    url.m_has_query = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment.clear();
                    url.m_has_fragment = true;
                    state = State::Fragment;
                }
            } else {
                if (path_percent_encode_set[c])
                    percent_encode_byte(buffer, static_cast<unsigned char>(c));
                else
                    buffer += take_run(pointer, [&](unsigned char b) {
                        return !path_percent_encode_set[b] && b != '/' && b != '\\' && b != '?' &&
                               b != '#';
                    });
            }
            break;

        case State::OpaquePath:
            if (c == '?') {
                url.m_query.clear();
                url.m_has_query = true;
                state = State::Query;
            } else if (c == '#') {
                url.m_fragment.clear();
                url.m_has_fragment = true;
                state = State::Fragment;
            } else if (c == ' ') {
                // A space that ends the path would be lost to trimming on the next parse.
                if (remaining_starts_with(pointer, '?') || remaining_starts_with(pointer, '#'))
                    url.m_path += "%20";
                else
                    url.m_path += ' ';
            } else if (c != eof) {
                append_percent_encoded(url.m_path, static_cast<unsigned char>(c),
                                       c0_control_percent_encode_set);
            }
            break;

        case State::Query:
            // Encoding is byte by byte for UTF-8, so there is no need to collect a buffer first.
            if ((!has_override && c == '#') || c == eof) {
                if (c == '#') {
                    url.m_fragment.clear();
                    url.m_has_fragment = true;
                    state = State::Fragment;
                }
            } else {
                const PercentEncodeSet& set =
                    special ? special_query_percent_encode_set : query_percent_encode_set;
                if (set[c])
                    percent_encode_byte(url.m_query, static_cast<unsigned char>(c));
                else
                    url.m_query +=
                        take_run(pointer, [&](unsigned char b) { return !set[b] && b != '#'; });
            }
            break;

        case State::Fragment:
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
        out += to_ascii_lower(c);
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
