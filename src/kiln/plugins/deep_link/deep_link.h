#pragma once
// The deep-link service ("deep-link"): delivers URLs of the program's schemes to the program's
// open-URL listener as parsed URLs, and to pages as the application event "deep-link://new-url",
// whose payload is a JSON array of URL strings.
//
// On Linux the desktop entry hands an opened URL to the program as an argument after "--". URLs
// of the configured schemes among the first launch's arguments become the current URLs
// (get_current) and are delivered once the program has registered its open-URL listener; a later
// launch's arguments reach the running instance through the single-instance hand-over and are
// delivered there. Other arguments are ignored.
//
// Thread safety: DeepLinks may be used from any thread.

#include "kiln/app_handle.h"
#include "kiln/plugin.h"
#include "url/url.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::kiln::deep_link {

inline constexpr char new_url_event[] = "deep-link://new-url";

class DeepLinks {
public:
    DeepLinks(kiln::AppHandle app, std::vector<std::string> schemes);

    // The URLs among `arguments` (the program's own path first, which is skipped) that parse and
    // have one of the configured schemes, in order.
    [[nodiscard]] std::vector<url::URL> urls_in(const std::vector<std::string>& arguments) const;

    // The URLs of the latest delivery (at first those of the launch); nullopt before any.
    [[nodiscard]] std::optional<std::vector<std::string>> current() const;

    // Registers the program's open-URL listener (one; a later call replaces it), then delivers
    // the launch's URLs, if any, to it. The listener runs on the main thread, once per delivery.
    using OpenUrlListener = std::function<void(kiln::AppHandle, const std::vector<url::URL>& urls)>;
    void on_open_url(OpenUrlListener listener);

    // Records the URLs as current and hands them to the listener, then to pages as the event.
    void deliver(std::vector<url::URL> urls);

    void set_launch_urls(std::vector<url::URL> urls);

private:
    kiln::AppHandle m_app;
    std::vector<std::string> m_schemes;
    void hand_over(std::vector<url::URL> urls) const;

    mutable std::mutex m_mutex;
    std::optional<std::vector<std::string>> m_current;
    std::vector<url::URL> m_launch_urls;
    OpenUrlListener m_listener;
};

// The service. `arguments` are the launch's arguments; without them the process's own are read.
[[nodiscard]] kiln::Plugin plugin(std::optional<std::vector<std::string>> arguments = std::nullopt);

// The page script (deep_link.js), injected through the plugin's page_scripts.
[[nodiscard]] std::string_view page_script();

} // namespace velto::kiln::deep_link
