#include "app/velto_nav_plugin.h"

#include "app/navigation_policy.h"
#include "app/page_routing.h"
#include "base/log.h"
#include "config/config.h"
#include "kiln/plugins/opener/opener.h"

#include <array>

namespace velto::app {

namespace {

// The hooks report nothing: a missing opener or a failing launch leaves the navigation cancelled
// and the window where it was (the opener tells the user, in `window`, that nothing opened).
void open_outside(const kiln::AppHandle& app, const std::string& window, const std::string& url) {
    try {
        if (const auto opener = app.state<kiln::opener::Opener>())
            opener->open_in_browser(url, window);
    } catch (const std::exception& e) {
        log::debug("velto-nav", e.what());
    }
}

} // namespace

kiln::Plugin velto_nav_plugin() {
    kiln::Plugin plugin;
    plugin.name = velto_nav_plugin_name;
    // Pages that must not be shown in the window go to the default browser through the opener.
    plugin.needs = {kiln::opener::plugin_name};
    plugin.on_navigation = [](kiln::AppHandle app, const std::string& window,
                              const std::string& url) {
        // A mail or telephone link goes to its handler instead of replacing the page with an
        // error; a scheme the window cannot show leaves the page alone.
        switch (route_scheme(url)) {
        case SchemeRoute::SchemeHandler:
            open_outside(app, window, url);
            return kiln::NavigationDecision::Deny;
        case SchemeRoute::Refuse:
            return kiln::NavigationDecision::Deny;
        case SchemeRoute::Follow:
            break;
        }
        return navigation_decision(url, [&app, &window](const std::string& external) {
            open_outside(app, window, external);
        });
    };
    plugin.on_new_window = [](kiln::AppHandle, const std::string&, const std::string& url) {
        const auto& config = config::Config::get();
        const std::array<std::string, 2> origins = {config.web_app_origin, config.staging_origin};
        switch (route_new_window(url, origins)) {
        case NewWindowRoute::ChildWindow:
            return kiln::NewWindowDecision::ChildWindow;
        case NewWindowRoute::DefaultBrowser:
        case NewWindowRoute::SchemeHandler:
            return kiln::NewWindowDecision::OpenOutside;
        case NewWindowRoute::Refuse:
            break;
        }
        return kiln::NewWindowDecision::Refuse;
    };
    // The opener serialises and checks the URL once more before the desktop sees it.
    plugin.open_outside = open_outside;
    return plugin;
}

} // namespace velto::app
