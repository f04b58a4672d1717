#include "app/velto_nav_plugin.h"

#include "base/log.h"
#include "kiln/plugins/opener/opener.h"
#include "app/navigation_policy.h"

namespace velto::app {

kiln::Plugin velto_nav_plugin() {
    kiln::Plugin plugin;
    plugin.name = velto_nav_plugin_name;
    plugin.on_navigation = [](kiln::AppHandle app, const std::string&, const std::string& url) {
        // The hook reports nothing: a missing opener or a failing launch leaves the navigation
        // cancelled and the window where it was.
        const auto open = [&app](const std::string& external) {
            try {
                if (const auto opener = app.state<kiln::opener::Opener>())
                    opener->open_in_browser(external);
            } catch (const std::exception& e) {
                log::debug("velto-nav", e.what());
            }
        };
        return navigation_decision(url, open);
    };
    return plugin;
}

} // namespace velto::app
