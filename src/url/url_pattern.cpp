#include "url/url_pattern.h"

namespace velto::url {

struct URLPatternComponent {
    std::string pattern;
};

Result<URLPattern> URLPattern::create(std::string_view, std::optional<std::string_view>,
                                      URLPatternOptions) {
    return make_error(ErrorKind::Unsupported, "URL patterns are not available yet");
}
Result<URLPattern> URLPattern::create(const URLPatternInit&, URLPatternOptions) {
    return make_error(ErrorKind::Unsupported, "URL patterns are not available yet");
}
bool URLPattern::test(std::string_view, std::optional<std::string_view>) const {
    return false;
}
bool URLPattern::test(const URLPatternInit&) const {
    return false;
}
std::optional<URLPatternResult> URLPattern::exec(std::string_view,
                                                 std::optional<std::string_view>) const {
    return std::nullopt;
}
std::optional<URLPatternResult> URLPattern::exec(const URLPatternInit&) const {
    return std::nullopt;
}
const std::string& URLPattern::protocol() const {
    return (*m_components)[0].pattern;
}
const std::string& URLPattern::username() const {
    return (*m_components)[1].pattern;
}
const std::string& URLPattern::password() const {
    return (*m_components)[2].pattern;
}
const std::string& URLPattern::hostname() const {
    return (*m_components)[3].pattern;
}
const std::string& URLPattern::port() const {
    return (*m_components)[4].pattern;
}
const std::string& URLPattern::pathname() const {
    return (*m_components)[5].pattern;
}
const std::string& URLPattern::search() const {
    return (*m_components)[6].pattern;
}
const std::string& URLPattern::hash() const {
    return (*m_components)[7].pattern;
}
bool URLPattern::has_regexp_groups() const {
    return false;
}

} // namespace velto::url
