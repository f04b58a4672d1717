#pragma once
// What the program tells the window shell about itself: who it is, which windows it opens, which
// origins are its own and which URL schemes it claims. A plain value, built by the program before
// the application is built and handed to the Builder; constant afterwards and readable from any
// thread through the application handle. The shell never reads the program's configuration.

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velto::kiln {

enum class TitleBarStyle { Visible, Transparent, Overlay };

// One window the shell creates when the event loop is ready. Only what a backend or a window
// command reads is here; what is left at the toolkit's default needs no field.
struct WindowSettings {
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

struct Identity {
    std::string product_name; // "Velto"
    std::string version;      // "0.1.1"
    std::string identifier;   // reverse domain name, "com.velto.desktop"
};

struct ShellSettings {
    Identity identity;
    std::vector<WindowSettings> windows;
    // The origins whose pages are the application's own ("https://host[:port]"): a pop-up to one
    // of them opens in the client, and their pages are what the start page hands over to.
    std::vector<std::string> own_origins;
    // The address the start page opens once its check succeeds (the first of the own origins).
    std::string start_page_target;
    // The URL schemes the deep-link service delivers, as configured (compared in lower case).
    std::vector<std::string> deep_link_schemes;
    // Test builds only: a PEM certificate that the web view trusts for loopback stand-ins.
    std::string trusted_test_certificate;
    // A service's configuration section, by plugin name, handed to its initialiser.
    std::map<std::string, nlohmann::json, std::less<>> service_sections;

    [[nodiscard]] const WindowSettings* window(std::string_view label) const {
        for (const auto& window : windows) {
            if (window.label == label)
                return &window;
        }
        return nullptr;
    }
    [[nodiscard]] const nlohmann::json* service_section(std::string_view name) const {
        auto it = service_sections.find(name);
        return it == service_sections.end() ? nullptr : &it->second;
    }
};

} // namespace velto::kiln
