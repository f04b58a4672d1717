/*
 * Fills the program's configuration record from literals and the build settings, and answers
 * lookups on it. Config::get() runs the private constructor on its first call and hands out the
 * same const object afterwards. The constructor works in dependent steps: the build settings are
 * copied in before the policy text, the update endpoint and the JSON sections are derived from
 * them. Lookups return pointers and views into the record instead of copies, so their results live
 * as long as it does.
 */
#include "config/config.h"

#include "base/ascii.h"
#include "config/build_settings.h"

#include <nlohmann/json.hpp>

namespace velto::config {

namespace {

std::string_view host_of(std::string_view origin) {
    constexpr std::string_view scheme = "https://";
    if (origin.starts_with(scheme))
        origin.remove_prefix(scheme.size());
    return origin;
}

WindowConfig main_window() {
    WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Velto";
    // A literal of its own: it is not derived from the version.
    w.user_agent = "VeltoDesktop/0.1.1";
    w.width = 1280;
    w.height = 800;
    w.min_width = 1024;
    w.min_height = 640;
    w.create = true;
    w.center = true;
    w.title_bar_style = parse_title_bar_style("Overlay");
    w.hidden_title = true;
    return w;
}

} // namespace

TitleBarStyle parse_title_bar_style(std::string_view text) {
    if (ascii_iequals(text, "overlay"))
        return TitleBarStyle::Overlay;
    if (ascii_iequals(text, "transparent"))
        return TitleBarStyle::Transparent;
    return TitleBarStyle::Visible;
}

std::string build_content_security_policy(std::string_view origin, DevelopmentOrigins development) {
    const std::string o(origin);
    const bool dev = development == DevelopmentOrigins::Included;
    // Each list begins with a blank so that it can be appended directly to a directive, and is
    // empty when development servers are excluded, which leaves no stray separator.
    const std::string local = dev ? " http://localhost:* http://127.0.0.1:*" : "";
    const std::string local_sockets = dev ? " ws://localhost:* ws://127.0.0.1:*" : "";
    const std::string directives[] = {
        "default-src 'self' " + o + local,
        "script-src 'self' 'unsafe-inline' 'unsafe-eval' " + o + local,
        "style-src 'self' 'unsafe-inline' " + o + local,
        "img-src 'self' data: blob: https: http:",
        "font-src 'self' data: https: http:",
        "connect-src 'self' https: wss:" + local + local_sockets,
        "frame-src 'self' https:" + local,
        "worker-src 'self' blob:" + local + " " + o,
    };
    std::string policy;
    for (const auto& d : directives) {
        if (!policy.empty())
            policy += "; ";
        policy += d;
    }
    return policy;
}

Config::Config() {
    product_name = "Velto";
    version = "0.1.1";
    identifier = "com.velto.desktop";

    windows.push_back(main_window());

    web_app_origin = build_settings::web_app_origin;
    staging_origin = build_settings::staging_origin;
    update_host = build_settings::update_host;
    test_build = build_settings::test_build;
    test_ca_file = build_settings::test_ca_file;
    development_origins = build_settings::development_origins ? DevelopmentOrigins::Included
                                                              : DevelopmentOrigins::Excluded;

    // Must follow the assignments of web_app_origin and development_origins, since both are read
    // here.
    csp = build_content_security_policy(web_app_origin, development_origins);

    deep_link.schemes = {"velto"};
    updater.endpoints = {"https://" + update_host + "/downloads/latest.json"};
    updater.pubkey = build_settings::update_pubkey;

    // A snapshot of deep_link and updater, so both must be complete by now; a later change to
    // either would not reach the JSON.
    m_services = std::make_unique<nlohmann::json>(nlohmann::json{
        {"deep-link", {{"desktop", {{"schemes", deep_link.schemes}}}}},
        {"updater", {{"endpoints", updater.endpoints}, {"pubkey", updater.pubkey}}},
    });
}

// Defined here because the header only forward-declares the JSON type, and destroying m_services
// needs the complete one.
Config::~Config() = default;

const Config& Config::get() {
    // Initialisation of a local static runs once even when several threads arrive together.
    static const Config record;
    return record;
}

const WindowConfig* Config::window(std::string_view label) const {
    for (const auto& w : windows)
        if (w.label == label)
            return &w;
    return nullptr;
}

const nlohmann::json* Config::service_section(std::string_view name) const {
    if (name != "deep-link" && name != "updater")
        return nullptr;
    auto it = m_services->find(name);
    return it == m_services->end() ? nullptr : &*it;
}

std::string_view Config::web_app_host() const {
    return host_of(web_app_origin);
}
std::string_view Config::staging_host() const {
    return host_of(staging_origin);
}

} // namespace velto::config
