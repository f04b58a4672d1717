#include "app/page_routing.h"

#include "app/navigation_policy.h"
#include "kiln/page_requests.h"
#include "kiln/types.h"
#include "url/url.h"

namespace velto::app {

SchemeRoute route_scheme(std::string_view text) {
    const auto url = url::URL::parse(text);
    // Text that does not parse is the web view's to fail on, as the navigation policy has it.
    if (!url)
        return SchemeRoute::Follow;
    const std::string_view scheme = url->scheme();
    if (scheme == "http" || scheme == "https" || scheme == kiln::content_scheme ||
        scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "file")
        return SchemeRoute::Follow;
    if (scheme == "mailto" || scheme == "tel")
        return SchemeRoute::SchemeHandler;
    return SchemeRoute::Refuse;
}

NewWindowRoute route_new_window(std::string_view text, std::span<const std::string> app_origins) {
    // window.open() without a URL: the page writes into the new window itself, which is how
    // share and sign-in pop-ups often start.
    if (text.empty() || text == "about:blank")
        return NewWindowRoute::ChildWindow;
    const auto url = url::URL::parse(text);
    if (!url)
        return NewWindowRoute::Refuse;
    if (rule_on_navigation(*url).decision == kiln::NavigationDecision::Deny)
        return NewWindowRoute::DefaultBrowser;
    const std::string_view scheme = url->scheme();
    if (scheme == "mailto" || scheme == "tel")
        return NewWindowRoute::SchemeHandler;
    const std::string href = url->href();
    if (scheme == "http" || scheme == "https" || scheme == "blob") {
        if (kiln::is_application_page(href, app_origins))
            return NewWindowRoute::ChildWindow;
        // A blob of another origin has no page to show outside this session.
        return scheme == "blob" ? NewWindowRoute::Refuse : NewWindowRoute::DefaultBrowser;
    }
    return NewWindowRoute::Refuse;
}

} // namespace velto::app
