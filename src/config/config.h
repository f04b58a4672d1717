#pragma once
// The compiled-in configuration record. It is built once (Config::get()), is immutable afterwards
// and may be read from any thread. Nothing in it comes from a file, the environment or the
// command line at run time: every value is a constant of the build (see build_settings.h, which
// CMake writes from the cache variables checked in cmake/settings.cmake).

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::config {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool operator==(const Version&) const = default;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// "overlay" and "transparent" in any case select those styles; any other text is the ordinary
// visible title bar.
[[nodiscard]] TitleBarStyle parse_title_bar_style(std::string_view text);

struct Position {
    double x = 0;
    double y = 0;
};

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    std::string user_agent;
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
    std::optional<double> max_width, max_height;
    std::optional<double> x, y;
    bool create = true;
    bool center = false;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    std::optional<Position> traffic_light_position;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, visible = true, focus = true, focusable = true, shadow = true;
    bool drag_drop_enabled = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false, accept_first_mouse = false;
    bool incognito = false, zoom_hotkeys_enabled = false, javascript_disabled = false;
    bool devtools = false;
};

struct BuildConfig {
    std::string frontend_dist;   // relative to the configuration source folder
    std::string dev_url;         // development builds only; release builds never use it
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::string minimum_system_version;
};

struct Config {
    // Identity.
    std::string product_name;
    std::string version;
    Version current_version;
    std::string identifier;
    std::string package_name;
    std::string package_description;
    std::string package_authors;

    std::vector<WindowConfig> windows;
    BuildConfig build;
    std::string csp;
    bool with_global_script_interface = true;
    BundleConfig bundle;

    // Values that the builder chooses.
    std::string web_app_origin;   // "https://host", no path, no trailing slash
    std::string staging_origin;
    std::string update_host;
    std::string update_pubkey;    // 152 base64 characters carrying a minisign public key
    bool test_build = false;      // loopback origins with ports, test certificate authority
    std::string test_ca_file;     // test builds only

    // The record, materialised on first use.
    [[nodiscard]] static const Config& get();

    [[nodiscard]] const WindowConfig* window(std::string_view label) const;
    // The JSON tree under "deep-link" or "updater"; nullptr for any other name.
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

// The eight-directive policy of the embedded content for a given web application origin.
[[nodiscard]] std::string build_content_security_policy(std::string_view web_app_origin);

} // namespace velto::config
