/*
 * Picks URLs of the configured schemes out of command-line arguments and delivers them to one
 * listener and to pages. Launch URLs wait in DeepLinks until on_open_url registers a listener,
 * while those of later launches arrive through the single-instance subscription and go straight to
 * deliver. Both paths end in hand_over, which posts the work to the main thread. One mutex guards
 * the current URLs, the waiting launch URLs and the listener.
 */
#include "kiln/plugins/deep_link/deep_link.h"
#include "kiln/shell_settings.h"

#include "base/ascii.h"
#include "base/log.h"
#include "base/process.h"

#include "kiln/plugins/single_instance/single_instance_plugin.h"
#include "url/url.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace velto::kiln::deep_link {

namespace {

// Schemes compare in the parser's lower case.
std::vector<std::string> configured_schemes(const kiln::AppHandle& app) {
    std::vector<std::string> schemes;
    // Without settings the list stays empty, and then no argument counts as a link.
    if (auto settings = app.settings()) {
        for (const auto& scheme : settings->deep_link_schemes)
            schemes.push_back(ascii_lowercase(scheme));
    }
    return schemes;
}

} // namespace

DeepLinks::DeepLinks(kiln::AppHandle app, std::vector<std::string> schemes)
    : m_app(std::move(app)), m_schemes(std::move(schemes)) {}

std::vector<url::URL> DeepLinks::urls_in(const std::vector<std::string>& arguments) const {
    std::vector<url::URL> urls;
    for (size_t i = 1; i < arguments.size(); ++i) {
        auto link = url::URL::parse(arguments[i]);
        if (!link)
            continue;
        if (std::find(m_schemes.begin(), m_schemes.end(), link->scheme()) != m_schemes.end())
            urls.push_back(*std::move(link));
    }
    return urls;
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

namespace {

std::vector<std::string> hrefs(const std::vector<url::URL>& urls) {
    std::vector<std::string> out;
    out.reserve(urls.size());
    for (const auto& u : urls)
        out.push_back(u.href());
    return out;
}

} // namespace

void DeepLinks::set_launch_urls(std::vector<url::URL> urls) {
    std::lock_guard lock(m_mutex);
    // An empty launch leaves m_current unset, so get_current answers null rather than an empty
    // array.
    if (!urls.empty())
        m_current = hrefs(urls);
    m_launch_urls = std::move(urls);
}

void DeepLinks::on_open_url(OpenUrlListener listener) {
    std::vector<url::URL> launch;
    {
        std::lock_guard lock(m_mutex);
        m_listener = std::move(listener);
        // Taking the URLs out under the lock delivers them once; a listener that replaces this one
        // does not get them again. The lock must end before hand_over, which locks the same
        // non-recursive mutex.
        launch = std::exchange(m_launch_urls, {});
    }
    if (!launch.empty())
        hand_over(std::move(launch));
}

void DeepLinks::deliver(std::vector<url::URL> urls) {
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the hand-over, so a page that calls get_current on receiving the event
        // already finds these URLs.
        m_current = hrefs(urls);
    }
    hand_over(std::move(urls));
}

void DeepLinks::hand_over(std::vector<url::URL> urls) const {
    OpenUrlListener listener;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that the listener runs without the lock and may itself call current or
        // on_open_url. A delivery keeps the listener it found here, even if another is registered
        // before the main thread gets to it.
        listener = m_listener;
    }
    // On the main thread, in delivery order (a hand-over arrives on the single-instance worker).
    // The listener has the URLs as parsed here, and pages the same URLs as text.
    m_app.run_on_main([app = m_app, listener = std::move(listener), urls = std::move(urls)] {
        if (listener) {
            // An exception stops here, so the pages still get their event when the listener fails.
            try {
                listener(app, urls);
            } catch (...) {
                log::debug_caught("deep-link", "the open-URL listener");
            }
        }
        app.emit(new_url_event, nlohmann::json(hrefs(urls)));
    });
}

kiln::Plugin plugin(std::optional<std::vector<std::string>> arguments) {
    kiln::Plugin p;
    p.name = "deep-link";
    // Later launches' links arrive through the single-instance service's hand-overs.
    p.after = {"single-instance"};
    p.initialize = [arguments](kiln::AppHandle app, const nlohmann::json*) -> Result<void> {
        auto links = std::make_shared<DeepLinks>(app, configured_schemes(app));
        // Set before the object is managed, so whoever obtains it from the application sees the
        // launch URLs already in place.
        links->set_launch_urls(links->urls_in(arguments ? *arguments : own_arguments()));
        app.manage(links);
        // The service is optional (`after`, not `needs`); without it only the launch's own URLs
        // are delivered.
        if (auto hand_overs = app.state<single_instance::HandOvers>()) {
            // A weak pointer, so the subscription does not keep DeepLinks alive; a message that
            // comes after its end is dropped.
            std::weak_ptr<DeepLinks> weak = links;
            hand_overs->subscribe([weak](const single_instance::Message& message) {
                auto self = weak.lock();
                if (!self)
                    return;
                auto urls = self->urls_in(message.arguments);
                // A later launch without links must not replace the current URLs with an empty
                // list or raise an event.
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
