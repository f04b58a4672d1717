#include "config/config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velto::config {
namespace {

TEST(Config, ContentSecurityPolicyIsExactForAGivenOrigin) {
    EXPECT_EQ(build_content_security_policy("https://app.example.test"),
              "default-src 'self' https://app.example.test http://localhost:* http://127.0.0.1:*; "
              "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://app.example.test "
              "http://localhost:* http://127.0.0.1:*; "
              "style-src 'self' 'unsafe-inline' https://app.example.test http://localhost:* "
              "http://127.0.0.1:*; "
              "img-src 'self' data: blob: https: http:; "
              "font-src 'self' data: https: http:; "
              "connect-src 'self' https: wss: http://localhost:* http://127.0.0.1:* "
              "ws://localhost:* ws://127.0.0.1:*; "
              "frame-src 'self' https: http://localhost:* http://127.0.0.1:*; "
              "worker-src 'self' blob: http://localhost:* http://127.0.0.1:* "
              "https://app.example.test");
    const auto& config = Config::get();
    EXPECT_EQ(config.content_security_policy(),
              build_content_security_policy(config.web_app_origin));
}

TEST(Config, Identity) {
    const auto& c = Config::get();
    EXPECT_EQ(c.product_name, "Velto");
    EXPECT_EQ(c.version, "0.1.1");
    EXPECT_EQ(c.current_version, (Version{0, 1, 1}));
    EXPECT_EQ(c.identifier, "com.velto.desktop");
    EXPECT_EQ(c.package_name, "velto-desktop");
    EXPECT_EQ(c.package_description, "Velto Desktop \xE2\x80\x94 Employee Advocacy Platform");
    EXPECT_EQ(&c, &Config::get()) << "materialised once";
}

TEST(Config, MainWindowEntry) {
    const auto& c = Config::get();
    ASSERT_EQ(c.windows.size(), 1u);
    const auto* w = c.window("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(c.window("other"), nullptr);
    EXPECT_EQ(w->url, "index.html");
    EXPECT_EQ(w->title, "Velto");
    EXPECT_EQ(w->user_agent, "VeltoDesktop/0.1.1");
    EXPECT_EQ(w->width, 1280);
    EXPECT_EQ(w->height, 800);
    EXPECT_EQ(w->min_width, 1024);
    EXPECT_EQ(w->min_height, 640);
    EXPECT_FALSE(w->max_width || w->max_height || w->x || w->y);
    EXPECT_TRUE(w->create && w->center && w->hidden_title && w->resizable && w->decorations &&
                w->visible && w->focus);
    EXPECT_FALSE(w->fullscreen || w->maximized || w->transparent || w->always_on_top ||
                 w->incognito || w->zoom_hotkeys_enabled || w->javascript_disabled);
    EXPECT_EQ(w->title_bar_style, TitleBarStyle::Overlay);
    ASSERT_TRUE(w->traffic_light_position);
    EXPECT_EQ(w->traffic_light_position->x, 16);
    EXPECT_EQ(w->traffic_light_position->y, 12);
}

TEST(Config, TitleBarStyleIgnoresCase) {
    struct Row {
        const char* text;
        TitleBarStyle expected;
    } rows[] = {
        {"overlay", TitleBarStyle::Overlay},         {"Overlay", TitleBarStyle::Overlay},
        {"OVERLAY", TitleBarStyle::Overlay},         {"TRANSPARENT", TitleBarStyle::Transparent},
        {"transparent", TitleBarStyle::Transparent}, {"visible", TitleBarStyle::Visible},
        {"overlay ", TitleBarStyle::Visible},        {"", TitleBarStyle::Visible},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_title_bar_style(row.text), row.expected);
    }
}

TEST(Config, ServiceSections) {
    const auto& c = Config::get();
    const auto* deep_link = c.service_section("deep-link");
    ASSERT_NE(deep_link, nullptr);
    EXPECT_EQ(deep_link->at("desktop").at("schemes"), nlohmann::json::array({"velto"}));
    const auto* updater = c.service_section("updater");
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->at("endpoints"),
              nlohmann::json::array({"https://" + c.update_host + "/downloads/latest.json"}));
    EXPECT_EQ(updater->at("pubkey").get<std::string>().size(), 152u);
    EXPECT_EQ(c.service_section("opener"), nullptr);
    EXPECT_EQ(c.service_section("deep-link "), nullptr);
    EXPECT_EQ(c.service_section(""), nullptr);
}

} // namespace
} // namespace velto::config
