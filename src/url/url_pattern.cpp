// URL Pattern Standard: https://urlpattern.spec.whatwg.org/
// URLPatternInit processing and the URLPattern class. The tokenizer, the pattern parser, the
// constructor string parser and component compilation live in the files url_pattern_internal.h
// lists; each follows the standard's algorithms step by step and keeps their names. The
// standard's TypeErrors are thrown internally as PatternError and turned into Error values here.

#include "url/url_pattern.h"

#include "base/utf8.h"
#include "url/canonicalize.h"
#include "url/url.h"
#include "url/url_pattern_internal.h"

#include <array>

namespace velto::url {

using namespace pattern;

namespace {

// --- URLPatternInit processing: https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit ---

enum class InitType { Pattern, Url };

// Text taken from a base URL is literal, so in a pattern its special characters must be escaped. A
// base path "/a*b" becomes "/a\*b", which matches only that star and not any run of characters.
// For a URL to be matched the text passes through unchanged.
std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::Pattern)
        return std::string(input);
    return escape_pattern_string(input);
}

// Decides whether process_init joins the pathname to the base URL's directory. A pattern may hide
// its leading slash behind an escape or a group opening, so "\/a" and "{/a}?" count as absolute
// too. For a URL input only a real "/" counts, and empty input is relative for both types.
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

// Turns a canonicalizer's nullopt into a PatternError that names the component and the rejected
// text. The dereference below depends on fail() throwing, since an empty value must not reach it.
std::string required(std::optional<std::string> value, std::string_view what,
                     std::string_view input) {
    if (!value)
        fail("Invalid " + std::string(what) + " \"" + std::string(input) + "\"");
    return std::move(*value);
}

// Fills the result in three layers: the defaults, then what the base URL supplies, then the fields
// init sets itself, each overriding the one before. For InitType::Pattern the fields are kept as
// pattern text, because compile_component gets the canonicalizers as callbacks; for InitType::Url
// they are canonicalized here and a refusal throws.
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
        // Credentials are inherited only for a URL input. A pattern leaves them unset, and
        // create() then turns them into "*", so credentials in the base URL do not narrow what the
        // pattern matches.
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username)
            result.username = process_base_url_string(base_url->username(), type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username && !init.password)
            result.password = process_base_url_string(base_url->password(), type);
        if (!init.protocol && !init.hostname)
            result.hostname = process_base_url_string(base_url->hostname(), type);
        // A port is digits or "", so it needs no escaping. A base URL on its default port gives
        // "", which is a set value: the pattern then requires the default port instead of falling
        // back to "*".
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
        // Both "https" and "https:" are accepted. Exactly one trailing colon is dropped, so
        // "https::" still carries one into the next step.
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
    // Canonicalizing a port takes the protocol into account, so this must run after
    // result.protocol has its final value, whether that came from init, the base URL or the
    // defaults.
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
        // Resolves a relative pathname against the base's directory, which is everything up to and
        // including the last slash: base "/a/b" and "c" give "/a/" + "c" = "/a/c". Only the base
        // part is escaped, so wildcards in the pattern's own pathname keep their meaning. An
        // opaque base path has no directory, and the pathname is then left as given.
        if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            std::string base_path = process_base_url_string(base_url->pathname(), type);
            auto slash = base_path.rfind('/');
            if (slash != std::string::npos)
                pathname = base_path.substr(0, slash + 1) + pathname;
        }
        if (!pattern) {
            // An unset or empty protocol is handled like a special scheme, so the pathname gets
            // the ordinary path treatment; only a known non-special protocol selects the opaque
            // form.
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
    // Tells whether the hostname needs the IPv6 canonicalizer, by looking for an opening bracket
    // that is bare, inside a group "{[" or escaped "\[". The size check makes cps[1] valid, and it
    // also means a lone "[" is not taken for an address.
    auto cps = utf8_to_code_points(input);
    if (cps.size() < 2)
        return false;
    return cps[0] == '[' || (cps[0] == '{' && cps[1] == '[') || (cps[0] == '\\' && cps[1] == '[');
}

// These positions are shared by the compiled component vector, the value arrays in both exec()
// overloads and the outputs array in match(). The lists are matched by position alone, so a
// reordering here must be repeated in each of them. Count must stay last, as it is the size.
enum Index { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, Count };

} // namespace

// https://urlpattern.spec.whatwg.org/#url-pattern-create
Result<URLPattern> URLPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base_url,
                                      URLPatternOptions options) {
    // Splits the string into an init and hands over to the other overload, which validates the
    // base URL and compiles. That overload catches its own PatternErrors, so the handler here
    // serves parse_constructor_string.
    try {
        URLPatternInit init = parse_constructor_string(pattern);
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
        // With empty defaults, a field that neither init nor the base URL supplies stays unset,
        // and the loop below makes it "*", which matches anything. An empty string is a set value
        // and stays as it is. After the loop the eight fields can be dereferenced without a check.
        URLPatternInit processed = process_init(init, InitType::Pattern, {});
        for (auto* field :
             {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
              &processed.port, &processed.pathname, &processed.search, &processed.hash})
            if (!*field)
                *field = "*";
        // URL::port() gives "" for a default port, so a pattern for "https" with port "443" has to
        // become "" or it would match no parsed URL. Both comparisons are on the literal pattern
        // text, so a protocol such as "http{s}?" keeps its port as written.
        if (detail::is_special_scheme(*processed.protocol) &&
            *processed.port == detail::default_port_text(*processed.protocol))
            processed.port = "";

        // The vector is filled while still mutable and then moved into the pattern's pointer to
        // const. Copies of the URLPattern share it from there on, so it must not change after this
        // function.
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
        // The callback sees only the port text and not the protocol, which is why the default port
        // was already removed above.
        c[Port] = compile_component(
            *processed.port,
            [](std::string_view value) { return detail::canonicalize_port(value); },
            default_options);
        // ignore_case reaches only the pathname, search and hash. The other five components are
        // compiled with their fixed options whatever the caller asks for.
        Options compile_options = default_options;
        compile_options.ignore_case = options.ignore_case;
        // Needs c[Protocol] compiled first, because it runs that component against the special
        // schemes. A protocol of "*" matches them, so such a pattern gets the ordinary path rules,
        // with pathname_options supplying the segment delimiter; a protocol matching none of them
        // is compiled as an opaque path.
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
    // The components are tried in Index order and the first one that fails ends the match, so a
    // result exists only if all eight agree.
    for (int i = 0; i < Count; ++i) {
        auto groups = components[i].match(values[i]);
        if (!groups)
            return std::nullopt;
        // The value can be moved out only now that matching is done; the groups hold their own
        // strings and do not point into it. Names and groups are paired by position: the pattern
        // "/foo/:id" on "/foo/7" yields the pair "id" and "7".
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
    // A base that does not parse means no match, even if input is an absolute URL that would not
    // need it.
    if (base) {
        base_url = URL::parse(*base);
        if (!base_url)
            return std::nullopt;
    }
    auto url = URL::parse(input, base_url ? &*base_url : nullptr);
    if (!url)
        return std::nullopt;
    // The values carry no separators ("https", not "https:"; "q=1", not "?q=1"), which is the form
    // the component patterns are compiled in. Their order is that of Index.
    std::array<std::string, Count> values = {std::string(url->scheme()),
                                             url->username(),
                                             url->password(),
                                             url->hostname(),
                                             url->port(),
                                             url->pathname(),
                                             url->query(),
                                             url->fragment()};
    // The result reports the arguments as the caller wrote them, not the parsed and normalised
    // URL.
    std::vector<URLPatternInput> inputs{std::string(input)};
    if (base)
        inputs.emplace_back(std::string(*base));
    return match(*m_components, std::move(values), std::move(inputs));
}

std::optional<URLPatternResult> URLPattern::exec(const URLPatternInit& input) const {
    URLPatternInit applied;
    try {
        // The eight empty defaults make the dereferences below valid, since process_init resets
        // only base_url. They also mean that a component missing from the input is matched as "",
        // not as a wildcard. An invalid field or base URL throws inside and is answered as no
        // match.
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

// Runs the full exec() and drops the groups, so both give the same answer by construction.
bool URLPattern::test(std::string_view input, std::optional<std::string_view> base) const {
    return exec(input, base).has_value();
}

bool URLPattern::test(const URLPatternInit& input) const {
    return exec(input).has_value();
}

// This and the getters below return a reference into the shared component vector, valid as long as
// some copy of the pattern keeps that vector alive. The text is the one regenerated from the
// parsed parts, so it can differ from what was passed to create().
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

// Reads the flag compile_component sets when a part is a custom regular expression. Named segments
// and wildcards do not count, even where they are matched through a generated expression.
bool URLPattern::has_regexp_groups() const {
    for (const auto& component : *m_components)
        if (component.has_regexp_groups)
            return true;
    return false;
}

} // namespace velto::url
