#include "url/url.h"

namespace velto::url {

std::optional<URL> URL::parse(std::string_view, const URL*) {
    return std::nullopt;
}
bool URL::can_parse(std::string_view input, const URL* base) {
    return parse(input, base).has_value();
}
std::string URL::href() const {
    return {};
}
std::string URL::protocol() const {
    return m_scheme + ":";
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
    return m_host;
}
std::string URL::hostname() const {
    return m_host;
}
bool URL::has_host() const {
    return m_host_type != HostType::None;
}
std::string URL::port() const {
    return {};
}
std::optional<uint16_t> URL::port_number() const {
    return m_port;
}
std::string URL::pathname() const {
    return m_path;
}
std::string URL::search() const {
    return {};
}
std::string URL::hash() const {
    return {};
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
std::string URL::origin() const {
    return "null";
}
bool URL::is_special() const {
    return false;
}
bool URL::has_opaque_path() const {
    return m_opaque_path;
}
bool URL::has_credentials() const {
    return false;
}
bool URL::set_href(std::string_view) {
    return false;
}
void URL::set_protocol(std::string_view) {}
void URL::set_username(std::string_view) {}
void URL::set_password(std::string_view) {}
void URL::set_host(std::string_view) {}
void URL::set_hostname(std::string_view) {}
void URL::set_port(std::string_view) {}
void URL::set_pathname(std::string_view) {}
void URL::set_search(std::string_view) {}
void URL::set_hash(std::string_view) {}
std::string percent_decode(std::string_view s) {
    return std::string(s);
}

} // namespace velto::url
