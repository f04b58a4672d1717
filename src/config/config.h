#pragma once
// The compiled-in configuration record. It is built once (Config::get()), is immutable afterwards
// and may be read from any thread. Nothing in it comes from a file, the environment or the
// command line at run time: every value is a constant of the build (see build_settings.h, which
// CMake writes from the cache variables checked in cmake/settings.cmake).

#include "config/development_origins.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::config {

enum class TitleBarStyle { Visible, Transparent, Overlay };

// "overlay" and "transparent" in any case select those styles; any other text is the ordinary
// visible title bar.
[[nodiscard]] TitleBarStyle parse_title_bar_style(std::string_view text);

// The window entry. Only what a backend or a window command reads is here; a setting left at the
// toolkit's default (no maximum size, no stored position, an ordinary shadowed, focusable,
// taskbar-listed window with a persistent data store) needs no field.
struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    std::string user_agent;
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
    bool create = true;
    bool center = false;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, visible = true, focus = true;
    bool fullscreen = false, maximized = false;
    bool always_on_top = false;
    bool javascript_disabled = false;
    bool devtools = false;
};

// The deep-link service's section, "deep-link" -> "desktop" -> "schemes".
struct DeepLinkSettings {
    std::vector<std::string> schemes; // as configured; the service compares them in lower case
};

// The updater's section, "updater" -> "endpoints" and "pubkey".
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey; // 152 base64 characters carrying a minisign public key
};

struct Config {
    // Identity.
    std::string product_name;
    std::string version;
    std::string identifier;

    std::vector<WindowConfig> windows;
    std::string csp;

    // Service settings.
    DeepLinkSettings deep_link;
    UpdaterSettings updater;

    // Values that the builder chooses.
    std::string web_app_origin; // "https://host", no path, no trailing slash
    std::string staging_origin;
    std::string update_host;
    bool test_build = false; // loopback origins with ports, test certificate authority
    // Pages of local development servers count as the application's (development builds).
    DevelopmentOrigins development_origins = DevelopmentOrigins::Excluded;
    std::string test_ca_file; // test builds only

    // The record, materialised on first use.
    [[nodiscard]] static const Config& get();

    [[nodiscard]] const WindowConfig* window(std::string_view label) const;
    // The section of "deep-link" or "updater" as the JSON tree the window shell hands to a
    // service's initialiser; nullptr for any other name. Written from deep_link and updater above,
    // which is what the services read.
    [[nodiscard]] const nlohmann::json* service_section(std::string_view name) const;
    [[nodiscard]] std::string_view content_security_policy() const { return csp; }

    // Host part of the origins ("app.velto.io"; "127.0.0.1:8443" in a test build).
    [[nodiscard]] std::string_view web_app_host() const;
    [[nodiscard]] std::string_view staging_host() const;

    ~Config();

private:
    Config();
    std::unique_ptr<nlohmann::json> m_services;
};

// The eight-directive policy of the embedded content for a given web application origin; the
// local development servers are among its sources only when they are included.
[[nodiscard]] std::string build_content_security_policy(std::string_view web_app_origin,
                                                        DevelopmentOrigins development);

} // namespace velto::config
