#include "kiln/plugins/opener/opener_scope.h"

#include "url/glob.h"
#include "url/url.h"

#include <algorithm>

namespace velto::kiln::opener {

Result<std::string> check_open_url(const GlobalScope& scope, std::string_view url) {
    auto refuse = [&] {
        return make_error(ErrorKind::Denied, "Not allowed to open url " + std::string(url));
    };
    // Matching the text as given would let "  https://x" or a URL with embedded tabs be judged in
    // one form and opened in another; the serialisation is what the system receives.
    const auto parsed = url::URL::parse(url);
    if (!parsed)
        return refuse();
    std::string href = parsed->href();
    auto matches = [&](const std::string& pattern) { return url::glob_match(pattern, href); };
    if (std::ranges::any_of(scope.deny, matches) || !std::ranges::any_of(scope.allow, matches))
        return refuse();
    return href;
}

} // namespace velto::kiln::opener
