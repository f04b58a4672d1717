#include "kiln/plugins/deep_link/deep_link.h"

#include "base/ascii.h"
#include "base/process.h"
#include "config/config.h"

#include "kiln/plugins/single_instance/single_instance_plugin.h"
#include "url/url.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace velto::kiln::deep_link {

namespace {

// Schemes compare in the parser's lower case.
std::vector<std::string> configured_schemes() {
    std::vector<std::string> schemes;
    for (const auto& scheme : config::Config::get().deep_link.schemes)
        schemes.push_back(ascii_lowercase(scheme));
    return schemes;
}

} // namespace

DeepLinks::DeepLinks(kiln::AppHandle app, std::vector<std::string> schemes)
    : m_app(std::move(app)), m_schemes(std::move(schemes)) {}

std::vector<std::string> DeepLinks::urls_in(const std::vector<std::string>& arguments) const {
    std::vector<std::string> urls;
    for (size_t i = 1; i < arguments.size(); ++i) {
        auto link = url::URL::parse(arguments[i]);
        if (!link)
            continue;
        if (std::find(m_schemes.begin(), m_schemes.end(), link->scheme()) != m_schemes.end())
            urls.push_back(link->href());
    }
    return urls;
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

void DeepLinks::set_launch_urls(std::vector<std::string> urls) {
    std::lock_guard lock(m_mutex);
    if (!urls.empty())
        m_current = urls;
    m_launch_urls = std::move(urls);
}

void DeepLinks::on_open_url(std::function<void(kiln::AppHandle, const nlohmann::json&)> handler) {
    // Both requests are posted to the main thread in this order, so the launch's URLs reach the
    // listener, and only after the task that registers it (the setup step) has returned.
    m_app.listen(new_url_event, std::move(handler));
    std::vector<std::string> launch;
    {
        std::lock_guard lock(m_mutex);
        launch = std::exchange(m_launch_urls, {});
    }
    if (!launch.empty())
        m_app.emit(new_url_event, nlohmann::json(launch));
}

void DeepLinks::deliver(std::vector<std::string> urls) {
    {
        std::lock_guard lock(m_mutex);
        m_current = urls;
    }
    m_app.emit(new_url_event, nlohmann::json(std::move(urls)));
}

kiln::Plugin plugin(std::optional<std::vector<std::string>> arguments) {
    kiln::Plugin p;
    p.name = "deep-link";
    p.initialize = [arguments](kiln::AppHandle app, const nlohmann::json*) -> Result<void> {
        auto links = std::make_shared<DeepLinks>(app, configured_schemes());
        links->set_launch_urls(links->urls_in(arguments ? *arguments : own_arguments()));
        app.manage(links);
        if (auto hand_overs = app.state<single_instance::HandOvers>()) {
            std::weak_ptr<DeepLinks> weak = links;
            hand_overs->subscribe([weak](const single_instance::Message& message) {
                auto self = weak.lock();
                if (!self)
                    return;
                auto urls = self->urls_in(message.arguments);
                if (!urls.empty())
                    self->deliver(std::move(urls));
            });
        }
        return {};
    };
    p.commands["get_current"] = [](const kiln::Invocation& invocation, const nlohmann::json&,
                                   kiln::Responder responder) {
        auto links = invocation.app.state<DeepLinks>();
        auto current = links ? links->current() : std::nullopt;
        responder.resolve(current ? nlohmann::json(*current) : nlohmann::json(nullptr));
    };
    p.page_scripts.emplace_back(page_script());
    return p;
}

} // namespace velto::kiln::deep_link
