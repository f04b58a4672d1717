#include "url/glob.h"

namespace velto::url {
bool glob_match(std::string_view pattern, std::string_view text) {
    return pattern == text;
}
} // namespace velto::url
