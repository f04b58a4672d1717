#include "app/deep_link_handler.h"

#include "app/deep_link_routing.h"
#include "app/main_window.h"
#include "kiln/plugins/deep_link/deep_link.h"

#include <nlohmann/json.hpp>

namespace velto::app {

void register_deep_link_handler(kiln::AppHandle app) {
    if (auto service = app.state<kiln::deep_link::DeepLinks>()) {
        // The service's URLs arrive parsed: routing takes them as they are.
        service->on_open_url([](kiln::AppHandle app, const std::vector<url::URL>& links) {
            MainWindow window(std::move(app));
            route_deep_links(links, window);
        });
        return;
    }
    app.listen(kiln::deep_link::new_url_event,
               [](kiln::AppHandle app, const nlohmann::json& payload) {
                   MainWindow window(std::move(app));
                   route_deep_links(payload, window);
               });
}

} // namespace velto::app
