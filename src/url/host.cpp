#include "url/url.h"

namespace velto::url {
std::optional<std::string> domain_to_ascii(std::string_view, bool) {
    return std::nullopt;
}
} // namespace velto::url
