#pragma once
// A URL record and the basic URL parser of the WHATWG URL Standard
// (https://url.spec.whatwg.org/). Every host comparison of the program goes through this type, so
// it must agree with the web view's own parser byte for byte: parse failure is a value (nullopt),
// never an exception, and getters return exactly what the standard's URL API returns.
//
// A URL is a plain value: copyable, no shared state, usable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::url {

enum class HostType : uint8_t {
    None,   // the URL's host is null
    Empty,  // the empty host (file:///, sc://)
    Domain, // a domain (ASCII after UTS #46)
    Opaque, // an opaque host of a non-special URL
    IPv4,
    IPv6,
};

class URL {
public:
    // WHATWG basic URL parser; nullopt on failure. base may be null.
    static std::optional<URL> parse(std::string_view input, const URL* base = nullptr);
    static bool can_parse(std::string_view input, const URL* base = nullptr);

    std::string href() const;        // the URL serializer
    std::string protocol() const;    // "https:"
    std::string_view scheme() const; // "https"
    std::string username() const;
    std::string password() const;
    std::string host() const;     // serialized host + ":" + port if any; "" if null host
    std::string hostname() const; // serialized host ("" if none; IPv6 in brackets)
    bool has_host() const;        // host is not null
    HostType host_type() const { return m_host_type; }
    std::string port() const; // "" when null/default
    std::optional<uint16_t> port_number() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;
    std::string query() const; // without "?" ("" if null)
    bool has_query() const;
    std::string fragment() const; // without "#" ("" if null)
    bool has_fragment() const;
    std::string origin() const; // ASCII serialization of the origin, "null" for opaque
    bool is_special() const;
    bool has_opaque_path() const;
    bool has_credentials() const;

    // Setters of the URL API. Those that return bool answer false where the URL stays unchanged.
    bool set_href(std::string_view);
    void set_protocol(std::string_view);
    void set_username(std::string_view);
    void set_password(std::string_view);
    void set_host(std::string_view);
    void set_hostname(std::string_view);
    void set_port(std::string_view);
    void set_pathname(std::string_view);
    void set_search(std::string_view);
    void set_hash(std::string_view);

    bool operator==(const URL& other) const = default;

private:
    friend class Parser;

    // The record of the standard. The path is kept serialized ("/a/b" for the list [a, b], the
    // opaque path as is) because every path operation the parser needs works on the tail.
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::string m_host; // serialized form, IPv6 with brackets
    std::string m_path;
    std::string m_query;
    std::string m_fragment;
    std::optional<uint16_t> m_port;
    HostType m_host_type = HostType::None;
    bool m_has_query = false;
    bool m_has_fragment = false;
    bool m_opaque_path = false;
};

// Percent-decodes bytes; invalid sequences are kept as they stand.
std::string percent_decode(std::string_view);

// "domain to ASCII" of the URL Standard (UTS #46 with the options the standard names).
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

} // namespace velto::url
