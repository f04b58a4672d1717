// The updater's page commands on the headless shell: the plugin's shape, and every argument a
// page can get wrong rejected, before any network work, with its exact text.

#include "../kiln/program_settings.h"
#include "app/update_flow.h"
#include "update_service/updater_plugin.h"

#include "config/config.h"
#include "kiln/bridge.h"
#include "kiln/builder.h"
#include "kiln/commands/commands.h"
#include "kiln/headless/headless_backend.h"
#include "kiln/resource_table.h"
#include "update/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace velto::update_service {
namespace {

using nlohmann::json;

TEST(UpdaterPlugin, Shape) {
    const kiln::Plugin p = plugin(app::updater_config());
    EXPECT_EQ(p.name, "updater");
    std::vector<std::string> names;
    for (const auto& [name, handler] : p.commands)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"check", "download", "download_and_install",
                                               "install", "state"}));
    ASSERT_EQ(p.page_scripts.size(), 1u);
    EXPECT_EQ(p.page_scripts[0], page_script());
    EXPECT_TRUE(p.initialize);
}

struct Row {
    const char* command;
    json args;
    std::string error;
};

// Runs each row's command in the setup step of a headless application with the bridge and the
// updater; `rows` is called there with the resource id of an offer that the page holds.
void expect_rejections(const std::function<std::vector<Row>(std::uint32_t offer_rid)>& rows) {
    auto recorder = std::make_shared<kiln::headless::Recorder>();
    kiln::Builder builder(std::make_unique<kiln::headless::HeadlessBackend>(recorder));
    builder.plugin(plugin(app::updater_config()));
    bool ran = false;
    builder.bridge(kiln::bridge::make_installer()).setup([&](kiln::AppHandle app) -> Result<void> {
        auto table = app.state<kiln::ResourceTable>();
        EXPECT_TRUE(table);
        const auto offer_rid = table->add(std::make_shared<update::UpdateOffer>());
        const kiln::Plugin p = plugin(app::updater_config());
        for (const auto& row : rows(offer_rid)) {
            SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
            std::optional<std::string> rejection;
            bool answered = false;
            kiln::Invocation call{app,
                                  std::string("plugin:updater|") + row.command,
                                  "main",
                                  "main",
                                  config::Config::get().web_app_origin + "/",
                                  config::Config::get().web_app_origin,
                                  "document"};
            p.commands.at(row.command)(
                call, row.args, kiln::Responder([&](kiln::Responder::Answer a) {
                    answered = true;
                    if (auto* r = std::get_if<kiln::Responder::Rejection>(&a))
                        rejection = r->message;
                }));
            EXPECT_TRUE(answered) << "answered at once";
            EXPECT_EQ(rejection, row.error);
        }
        ran = true;
        return {};
    });
    auto built = builder.build(kiln::program_settings(), app::access_policy());
    ASSERT_TRUE(built) << built.error().message();
    ASSERT_TRUE(built->run());
    EXPECT_TRUE(ran);
}

TEST(UpdaterPlugin, RejectsWhatAPageGetsWrong) {
    expect_rejections([](std::uint32_t offer) -> std::vector<Row> {
        const std::string pairs = "`: expected a list of [name, value] pairs";
        const std::string missing = std::to_string(offer + 100);
        return {
            {"check", {{"headers", {{"bad name", "v"}}}}, "invalid HTTP header name"},
            {"check", {{"headers", {{"X-Name", 1}}}}, "failed to parse header value"},
            {"check", {{"headers", {{"X-Name", "a\nb"}}}}, "failed to parse header value"},
            {"check",
             {{"headers", json::array({json::array({"X-A", "a"}), json::array({"X-B"})})}},
             "invalid args `headers` for command `check" + pairs},
            {"check", {{"headers", "X-A: a"}}, "invalid args `headers` for command `check" + pairs},
            {"check",
             {{"timeout", -1}},
             "invalid args `timeout` for command `check`: expected a non-negative integer"},
            {"check",
             {{"proxy", 1}},
             "invalid args `proxy` for command `check`: expected a string"},
            {"check",
             {{"target", true}},
             "invalid args `target` for command `check`: expected a string"},
            {"check",
             {{"allowDowngrades", "yes"}},
             "invalid args `allowDowngrades` for command `check`: expected a boolean"},
            {"download", json::object(),
             "invalid args `rid` for command `download`: missing required key rid"},
            {"download", {{"rid", offer + 100}}, "resource id " + missing + " is invalid"},
            {"download",
             {{"rid", offer}, {"onEvent", "not a channel"}},
             "invalid channel: expected a Channel object"},
            {"download", {{"rid", offer}, {"headers", {{"", "v"}}}}, "invalid HTTP header name"},
            {"download",
             {{"rid", offer}, {"timeout", "soon"}},
             "invalid args `timeout` for command `download`: expected a non-negative integer"},
            {"download_and_install",
             {{"rid", "1"}},
             "invalid args `rid` for command `download_and_install`: expected a non-negative "
             "integer"},
            {"download_and_install",
             {{"rid", offer}, {"headers", 5}},
             "invalid args `headers` for command `download_and_install" + pairs},
            {"install",
             {{"bytesRid", offer}},
             "invalid args `updateRid` for command `install`: missing required key updateRid"},
            {"install",
             {{"updateRid", offer}},
             "invalid args `bytesRid` for command `install`: missing required key bytesRid"},
            {"install",
             {{"updateRid", offer + 100}, {"bytesRid", offer}},
             "resource id " + missing + " is invalid"},
            // An offer is not the downloaded package.
            {"install",
             {{"updateRid", offer}, {"bytesRid", offer}},
             "resource id " + std::to_string(offer) + " is invalid"},
        };
    });
}

} // namespace
} // namespace velto::update_service

namespace velto::update_service {
namespace {

// Runs `body` in the setup step of a headless application with the bridge and the updater, the
// fake user answering the dialogs with `answers`.
void with_updater_app(std::vector<kiln::DialogAnswer> answers,
                      const std::shared_ptr<kiln::headless::Recorder>& recorder,
                      const std::function<void(kiln::AppHandle)>& body) {
    kiln::headless::HeadlessBackend::Options options;
    options.message_answers = std::move(answers);
    kiln::Builder builder(std::make_unique<kiln::headless::HeadlessBackend>(recorder, options));
    builder.plugin(plugin(app::updater_config()));
    bool ran = false;
    builder.bridge(kiln::bridge::make_installer()).setup([&](kiln::AppHandle app) -> Result<void> {
        body(app);
        ran = true;
        return {};
    });
    auto built = builder.build(kiln::program_settings(), app::access_policy());
    ASSERT_TRUE(built) << built.error().message();
    ASSERT_TRUE(built->run());
    EXPECT_TRUE(ran);
}

TEST(UpdaterPlugin, StateIsIdleUntilADownloadStarts) {
    auto recorder = std::make_shared<kiln::headless::Recorder>();
    std::optional<json> answer;
    with_updater_app({}, recorder, [&](kiln::AppHandle app) {
        const kiln::Plugin p = plugin(app::updater_config());
        kiln::Invocation call{app,
                              "plugin:updater|state",
                              "main",
                              "main",
                              config::Config::get().web_app_origin + "/",
                              config::Config::get().web_app_origin,
                              "document"};
        p.commands.at("state")(call, json::object(),
                               kiln::Responder([&](kiln::Responder::Answer a) {
                                   if (auto* v = std::get_if<json>(&a))
                                       answer = *v;
                               }));
    });
    EXPECT_EQ(answer, json("idle"));
}

TEST(UpdaterPlugin, TheRestartOfferRestartsOnlyOnRestartNow) {
    const struct {
        const char* name;
        std::vector<kiln::DialogAnswer> answers;
        bool restarts;
    } cases[] = {
        {"Restart now", {kiln::DialogAnswer::Ok}, true},
        {"Later", {kiln::DialogAnswer::Cancel}, false},
        {"closed", {kiln::DialogAnswer::Dismissed}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<kiln::headless::Recorder>();
        int restarts = 0;
        with_updater_app(c.answers, recorder,
                         [&](kiln::AppHandle app) { offer_restart(app, [&] { ++restarts; }); });
        const auto messages = recorder->operations("message");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].arg, "Update installed");
        EXPECT_EQ(restarts, c.restarts ? 1 : 0);
    }
}

} // namespace
} // namespace velto::update_service
