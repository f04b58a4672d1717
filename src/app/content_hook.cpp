#include "app/content_hook.h"

#include "config/config.h"
#include "content/asset_table.h"
#include "content/content_server.h"

#include <exception>

namespace velto::app {

kiln::ContentProvider content_provider() {
    return [](const kiln::ContentRequest& request) -> kiln::ContentResponse {
        // The provider is called from the web view's scheme callback: nothing may escape it.
        try {
            auto served =
                content::serve(content::embedded_assets(),
                               config::Config::get().content_security_policy(), request.uri);
            return {served.status, std::move(served.headers), std::move(served.body)};
        } catch (const std::exception& e) {
            return {500,
                    {{"Access-Control-Allow-Origin", std::string(velto::content_origin)},
                     {"Content-Type", "text/plain"}},
                    e.what()};
        }
    };
}

} // namespace velto::app
