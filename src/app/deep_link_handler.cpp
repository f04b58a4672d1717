#include "app/deep_link_handler.h"

#include "kiln/plugins/deep_link/deep_link.h"
#include "app/deep_link_routing.h"
#include "app/main_window.h"

#include <nlohmann/json.hpp>

namespace velto::app {

void register_deep_link_handler(kiln::AppHandle app) {
    auto handler = [](kiln::AppHandle app, const nlohmann::json& payload) {
        MainWindow window(std::move(app));
        route_deep_links(payload, window);
    };
    if (auto service = app.state<kiln::deep_link::DeepLinks>())
        service->on_open_url(handler);
    else
        app.listen(kiln::deep_link::new_url_event, handler);
}

} // namespace velto::app
