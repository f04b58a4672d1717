// The tray service through the bridge, on the headless backend with a recording icon: what a
// page's icon shows, how long it lives, where its clicks and menu items go, and what it refuses.
// The StatusNotifierItem itself meets a real tray host in the end-to-end tests.

#include "program_settings.h"
#include "config/config.h"
#include "kiln/bridge.h"
#include "kiln/builder.h"
#include "kiln/commands/commands.h"
#include "kiln/resource_table.h"
#include "kiln/headless/headless_backend.h"
#include "kiln/plugins/image/image.h"
#include "kiln/plugins/menu/menu_plugin.h"
#include "kiln/plugins/tray/tray_plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velto::kiln {
namespace {

using nlohmann::json;

// What the recording icons show, and the hooks the tests fire as a tray host would.
struct Tray {
    // Shared by the test and the icon, so the record can still be read after the icon has been
    // destroyed.
    struct Shown {
        tray::IconState state;
        tray::IconEvents events;
        bool alive = true;
    };
    // Entries are added in order of creation and never removed, so back() is the newest icon and
    // size() counts every icon ever shown, living or not.
    std::vector<std::shared_ptr<Shown>> icons;
    std::optional<std::string> refuse; // the next `new` fails with this

    tray::IconFactory factory() {
        // The factory keeps a pointer to this object, so the Tray must outlive the app that holds
        // the factory; as a fixture member it does.
        return [this](const tray::IconState& initial,
                      tray::IconEvents events) -> Result<std::unique_ptr<tray::NativeIcon>> {
            // Returning before the record is added means a refused icon does not count in icons.
            // The value is read at each creation and not cleared here, so it goes on refusing
            // while it is set.
            if (refuse)
                return make_error(*refuse);
            auto shown = std::make_shared<Shown>(Shown{initial, std::move(events)});
            icons.push_back(shown);
            // Stands in for the desktop's icon: each setter writes to the shared record, which is
            // where the tests look for the effect of a command.
            struct Icon : tray::NativeIcon {
                std::shared_ptr<Shown> s;
                // The only place alive turns false, so a false value proves that the service let
                // go of the icon and did not merely hide it.
                ~Icon() override { s->alive = false; }
                void set_image(std::shared_ptr<const RgbaImage> image) override {
                    s->state.image = std::move(image);
                }
                void set_title(const std::string& t) override { s->state.title = t; }
                void set_tooltip(const std::string& t) override { s->state.tooltip = t; }
                void set_menu(std::optional<MenuItem> m) override { s->state.menu = std::move(m); }
                void set_menu_on_left_click(bool v) override { s->state.menu_on_left_click = v; }
                void set_visible(bool v) override { s->state.visible = v; }
            };
            auto icon = std::make_unique<Icon>();
            icon->s = shown;
            return std::unique_ptr<tray::NativeIcon>(std::move(icon));
        };
    }
};

// The answer to one command. On success text is the reply as JSON text, on failure it is the
// rejection message, so ok must be known before text is read.
struct Outcome {
    bool ok = false;
    std::string text;
    // A failed call gives null, which looks the same as a successful null reply; tests that care
    // check ok or text as well.
    [[nodiscard]] json value() const { return ok ? json::parse(text) : json(); }
};

class TrayService : public ::testing::Test {
protected:
    const std::string web_app = config::Config::get().web_app_origin;
    struct Doc {
        // Sent with every message as the calling document. All calls come from the same window and
        // origin, so this id is all that tells one page from another.
        std::string id;
    };

    // Builds a whole app round the recording icons and runs the test body inside its setup hook,
    // where commands can already be answered. The image and menu plugins are needed because tray
    // options refer to resources made through them.
    void run(std::function<void(AppHandle)> body) {
        auto backend = std::make_unique<headless::HeadlessBackend>(m_recorder);
        // The builder takes ownership on the next line, so the plain pointer is kept first. It is
        // good only while the app lives, which is why messages are posted from inside the body.
        m_backend = backend.get();
        Builder builder(std::move(backend));
        builder.plugin(image::plugin());
        builder.plugin(menu::plugin());
        builder.plugin(tray::plugin(m_tray.factory()));
        builder.bridge(bridge::make_installer()).setup([&](AppHandle app) -> Result<void> {
            body(app);
            return {};
        });
        auto app = builder.build(program_settings(), app::access_policy());
        ASSERT_TRUE(app.has_value()) << app.error().message();
        auto ran = app->run();
        ASSERT_TRUE(ran.has_value()) << ran.error().error.message();
    }
    // Completes a message with the origin, page address and document. The caller supplies only the
    // part that differs: a call or a signal.
    void post(const Doc& d, json body, Responder::Sink sink) {
        body["origin"] = web_app;
        body["url"] = web_app + "/page";
        body["document"] = d.id;
        EXPECT_TRUE(m_backend->post_script_message("velto", "main", body.dump(), std::move(sink)));
    }
    // Sends one command and returns its answer. The command is JSON text inside the JSON message,
    // so it is encoded twice.
    Outcome call(const Doc& d, const std::string& command, json args = json::object()) {
        // Held by shared pointer so that a sink called after this function has returned would not
        // write to a dead stack frame.
        auto out = std::make_shared<std::optional<Outcome>>();
        post(d, {{"call", json{{"cmd", command}, {"args", args}}.dump()}},
             [out](Responder::Answer a) {
                 Outcome o;
                 if (auto* value = std::get_if<json>(&a)) {
                     o.ok = true;
                     o.text = value->get<std::string>();
                 } else {
                     o.text = std::get<Responder::Rejection>(a).message;
                 }
                 *out = o;
             });
        // The answer is expected before post returns. If none came, this records a failure and the
        // caller gets an empty, failed Outcome.
        EXPECT_TRUE(out->has_value()) << command;
        return out->value_or(Outcome{});
    }
    // For calls that should succeed. It uses EXPECT because the ASSERT macros return without a
    // value and do not compile in a function that returns one; after a failure the result is null.
    json value(const Doc& d, const std::string& command, json args) {
        auto out = call(d, command, args);
        EXPECT_TRUE(out.ok) << command << ": " << out.text;
        return out.value();
    }
    void signal(const Doc& d, const std::string& which) {
        post(d, {{"signal", which}}, [](Responder::Answer) {});
    }
    // Collects what is waiting on one of the document's channels. The number alone does not name a
    // channel: document-b asking for 9 gets an empty array while document-a's events sit under its
    // own 9.
    json fetch(const Doc& d, std::uint64_t channel) {
        return call(d, "plugin:__CHANNEL__|fetch", {{"channelId", channel}}).value();
    }

    Tray m_tray;
    std::shared_ptr<headless::Recorder> m_recorder = std::make_shared<headless::Recorder>();
    headless::HeadlessBackend* m_backend = nullptr;
};

TEST_F(TrayService, AnIconShowsWhatThePageGaveAndLivesWithItsDocument) {
    run([&](AppHandle app) {
        const Doc a{"document-a"};
        const Doc b{"document-b"};
        // One red pixel: a width and height of 1 need exactly four bytes. The returned resource id
        // is what the tray options take as the icon.
        const auto badge = value(a, "plugin:image|new",
                                 {{"rgba", {255, 0, 0, 255}}, {"width", 1}, {"height", 1}});
        // The nested braces decide the JSON shape. A list becomes an object only when each element
        // is a pair that starts with a string, so items, whose elements are objects, stays an
        // array.
        const auto menu = value(a, "plugin:menu|new",
                                {{"kind", "Menu"},
                                 {"handler", "__CHANNEL__:5"},
                                 {"options",
                                  {{"items",
                                    {{{"id", "open"}, {"text", "Open inbox"}},
                                     {{"id", "quit"}, {"text", "Sign out"}}}}}}});
        const auto made = value(a, "plugin:tray|new",
                                {{"handler", "__CHANNEL__:9"},
                                 {"options",
                                  {{"id", "unread"},
                                   {"icon", badge},
                                   {"menu", menu},
                                   {"tooltip", "3 unread"},
                                   {"title", "Inbox"},
                                   {"menuOnLeftClick", false}}}});
        // The reply is a pair, the resource id and then the tray id; later commands use the first,
        // the by_id commands the second.
        ASSERT_EQ(made[1], "unread");
        const auto rid = made[0].get<std::uint32_t>();
        ASSERT_EQ(m_tray.icons.size(), 1u);
        auto shown = m_tray.icons[0];
        EXPECT_EQ(shown->state.id, "unread");
        EXPECT_EQ(shown->state.title, "Inbox");
        EXPECT_EQ(shown->state.tooltip, "3 unread");
        EXPECT_FALSE(shown->state.menu_on_left_click);
        ASSERT_TRUE(shown->state.image);
        EXPECT_EQ(shown->state.image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
        ASSERT_TRUE(shown->state.menu);
        ASSERT_EQ(shown->state.menu->children.size(), 2u);
        EXPECT_EQ(shown->state.menu->children[1].text, "Sign out");

        // The same id twice in one document is refused; another document has ids of its own.
        EXPECT_EQ(call(a, "plugin:tray|new", {{"options", {{"id", "unread"}}}}).text,
                  "a tray icon with the id `unread` already exists");
        EXPECT_EQ(value(b, "plugin:tray|get_by_id", {{"id", "unread"}}), json(nullptr));
        EXPECT_EQ(value(a, "plugin:tray|get_by_id", {{"id", "unread"}}), json(rid));

        // Setters change the icon; another document cannot touch it.
        EXPECT_TRUE(call(a, "plugin:tray|set_tooltip", {{"rid", rid}, {"tooltip", "4 unread"}}).ok);
        EXPECT_TRUE(call(a, "plugin:tray|set_visible", {{"rid", rid}, {"visible", false}}).ok);
        EXPECT_TRUE(call(a, "plugin:tray|set_menu", {{"rid", rid}, {"menu", nullptr}}).ok);
        // A null icon clears the image. The template flag is accepted along with it but leaves no
        // trace in the recorded state.
        EXPECT_TRUE(call(a, "plugin:tray|set_icon_with_as_template",
                         {{"rid", rid}, {"icon", nullptr}, {"asTemplate", true}})
                        .ok);
        EXPECT_EQ(shown->state.tooltip, "4 unread");
        EXPECT_FALSE(shown->state.visible);
        EXPECT_FALSE(shown->state.menu);
        EXPECT_FALSE(shown->state.image);
        // The other document gets the same words as for an id that does not exist, so the reply
        // does not reveal that the icon is there.
        const auto invalid = "resource id " + std::to_string(rid) + " is invalid";
        EXPECT_EQ(call(b, "plugin:tray|set_title", {{"rid", rid}, {"title", "x"}}).text, invalid);
        EXPECT_EQ(call(b, "plugin:resources|close", {{"rid", rid}}).text, invalid);
        // Checked after the refused close, to show that the refusal came before anything was
        // released.
        EXPECT_TRUE(shown->alive);

        // remove_by_id removes it; an unknown id is not an error.
        EXPECT_TRUE(call(a, "plugin:tray|remove_by_id", {{"id", "unread"}}).ok);
        EXPECT_FALSE(shown->alive);
        EXPECT_EQ(value(a, "plugin:tray|get_by_id", {{"id", "unread"}}), json(nullptr));
        EXPECT_TRUE(call(a, "plugin:tray|remove_by_id", {{"id", "unread"}}).ok);

        // Closing the rid, the document going, or another top document replacing it: each
        // removes the icon.
        const auto closed = value(a, "plugin:tray|new", {})[0];
        EXPECT_TRUE(call(a, "plugin:resources|close", {{"rid", closed}}).ok);
        EXPECT_FALSE(m_tray.icons.back()->alive);
        // The id was freed by remove_by_id, so the same document can take it again.
        value(a, "plugin:tray|new", {{"options", {{"id", "unread"}}}});
        signal(a, "gone");
        EXPECT_FALSE(m_tray.icons.back()->alive);
        // The first document is gone by now, so this icon belongs to document-b, and it is the
        // arrival of document-c as top document that must clear it.
        value(b, "plugin:tray|new", {});
        signal(Doc{"document-c"}, "top");
        EXPECT_FALSE(m_tray.icons.back()->alive);
        EXPECT_EQ(app.state<kiln::ResourceTable>()->count("document-b"), 0u);
    });
}

TEST_F(TrayService, ClicksAndMenuItemsReachOnlyTheDocumentThatMadeTheIcon) {
    run([&](AppHandle) {
        const Doc a{"document-a"};
        const Doc b{"document-b"};
        const auto menu = value(a, "plugin:menu|new",
                                {{"kind", "Menu"},
                                 {"handler", "__CHANNEL__:5"},
                                 {"options", {{"items", {{{"id", "open"}, {"text", "Open"}}}}}}});
        value(a, "plugin:tray|new",
              {{"handler", "__CHANNEL__:9"}, {"options", {{"id", "t"}, {"menu", menu}}}});
        auto shown = m_tray.icons.at(0);

        // The first argument tells a secondary click from a primary one, and the page sees it as
        // the Middle button rather than Left. The other two are the position.
        shown->events.activated(false, 10, 20);
        shown->events.activated(false, 10, 20); // at once: a double click as well
        shown->events.activated(true, 1, 2);
        const json at = {{"x", 10}, {"y", 20}};
        // Three activations make four events: the second click at once is reported as a Click and
        // then as a DoubleClick.
        EXPECT_EQ(fetch(a, 9),
                  json::array({{{"type", "Click"}, {"id", "t"}, {"position", at},
                                {"button", "Left"}, {"buttonState", "Up"}},
                               {{"type", "Click"}, {"id", "t"}, {"position", at},
                                {"button", "Left"}, {"buttonState", "Up"}},
                               {{"type", "DoubleClick"}, {"id", "t"}, {"position", at},
                                {"button", "Left"}},
                               {{"type", "Click"}, {"id", "t"},
                                {"position", {{"x", 1}, {"y", 2}}}, {"button", "Middle"},
                                {"buttonState", "Up"}}}));
        EXPECT_EQ(fetch(b, 9), json::array());

        // A menu item reports to the menu's channel, like the menu service's own items.
        const auto native = shown->state.menu->children.at(0).id;
        shown->events.menu_item(native);
        EXPECT_EQ(fetch(a, 5), json::array({"open"}));
        EXPECT_EQ(fetch(b, 5), json::array());

        // The host asks for the menu as it is now.
        value(a, "plugin:menu|append", {{"rid", menu[0]}, {"items", {{{"text", "Later"}}}}});
        // The page added an item without calling set_menu, so two children here show that the hook
        // reads the live menu rather than the one given when the icon was made.
        ASSERT_EQ(shown->events.current_menu()->children.size(), 2u);

        // Once the document has gone, nothing is delivered and the menu is gone with it.
        auto events = shown->events;
        signal(a, "gone");
        events.activated(false, 0, 0);
        events.menu_item(native);
        EXPECT_EQ(fetch(a, 9), json::array());
        EXPECT_EQ(fetch(a, 5), json::array());
        EXPECT_FALSE(events.current_menu());
    });
}

// A primary click brings the page's window forward (unless the page said not to); a secondary
// click and a page's own menu do not.
TEST_F(TrayService, APrimaryClickBringsTheWindowForwardUnlessThePageOptsOut) {
    // Counts the recorded window operations since the app began, so only the difference between
    // two calls says anything about a click.
    auto forward_steps = [&] {
        std::size_t steps = 0;
        for (const auto& op : m_recorder->operations())
            if (op.kind == "show" || op.kind == "unminimize" || op.kind == "set_focus")
                ++steps;
        return steps;
    };
    run([&](AppHandle) {
        const Doc a{"document-a"};
        value(a, "plugin:tray|new", {{"options", {{"id", "plain"}}}});
        value(a, "plugin:tray|new", {{"options", {{"id", "quiet"}, {"showWindowOnClick", false}}}});
        // Taken after both icons are made, so that operations already in the recorder do not
        // count. The two clicks that must do nothing come first and can share this baseline.
        const std::size_t before = forward_steps();
        m_tray.icons.at(0)->events.activated(true, 0, 0);
        EXPECT_EQ(forward_steps(), before) << "a secondary click";
        m_tray.icons.at(1)->events.activated(false, 0, 0);
        EXPECT_EQ(forward_steps(), before) << "an icon that opted out";
        m_tray.icons.at(0)->events.activated(false, 0, 0);
        EXPECT_EQ(forward_steps(), before + 3) << "show, unminimise, focus";
        // A value of the wrong type refuses the whole icon instead of falling back to the default.
        const auto refused = call(a, "plugin:tray|new",
                                  {{"options", {{"id", "bad"}, {"showWindowOnClick", "yes"}}}});
        EXPECT_FALSE(refused.ok);
    });
}

TEST_F(TrayService, ArgumentErrorsNameTheArgument) {
    run([&](AppHandle) {
        const Doc a{"document-a"};
        // A valid reference of the wrong kind: it gets past the check on the reference's form and
        // must fail on being neither a Menu nor a Submenu.
        const auto item =
            value(a, "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "x"}}}});
        // A real icon, so that rows using its id fail on the argument under test and not on the
        // id.
        const auto rid = value(a, "plugin:tray|new", {})[0];
        struct Row {
            std::string command;
            json args;
            std::string error;
        };
        const std::vector<Row> rows = {
            {"new", {{"options", 3}}, "invalid args `options` for command `new`: expected an object"},
            {"new", {{"options", {{"id", 3}}}},
             "invalid args `id` for command `new`: expected a string"},
            {"new", {{"options", {{"tooltip", std::string(5000, 'x')}}}},
             "invalid args `tooltip` for command `new`: longer than 4096 bytes"},
            {"new", {{"options", {{"icon", 4000}}}}, "resource id 4000 is invalid"},
            {"new", {{"options", {{"icon", "a.png"}}}},
             "invalid args `icon` for command `new`: expected a non-negative integer"},
            {"new", {{"options", {{"menu", "menu"}}}},
             "invalid args `menu` for command `new`: expected a menu reference"},
            {"new", {{"options", {{"menu", item}}}},
             "invalid args `menu` for command `new`: expected a Menu or a Submenu"},
            {"new", {{"handler", "nope"}},
             "invalid args `handler` for command `new`: invalid channel: expected a Channel object"},
            {"get_by_id", {}, "invalid args `id` for command `get_by_id`: missing required key id"},
            {"set_title", {{"title", "x"}},
             "invalid args `rid` for command `set_title`: missing required key rid"},
            {"set_visible", {{"rid", rid}},
             "invalid args `visible` for command `set_visible`: missing required key visible"},
            {"set_icon_as_template", {{"rid", rid}, {"asTemplate", "yes"}},
             "invalid args `asTemplate` for command `set_icon_as_template`: expected a boolean"},
            {"set_show_menu_on_left_click", {{"rid", rid}},
             "invalid args `onLeft` for command `set_show_menu_on_left_click`: missing required "
             "key onLeft"},
            {"set_menu", {{"rid", rid}, {"menu", {4000, "Menu"}}}, "resource id 4000 is invalid"},
            {"set_tooltip", {{"rid", 4000}, {"tooltip", "x"}}, "resource id 4000 is invalid"},
        };
        for (const auto& row : rows) {
            // Cut to 80 characters, since one row carries a tooltip of 5000.
            SCOPED_TRACE(row.command + " " + row.args.dump().substr(0, 80));
            auto out = call(a, "plugin:tray|" + row.command, row.args);
            EXPECT_FALSE(out.ok);
            EXPECT_EQ(out.text, row.error);
        }
        EXPECT_EQ(m_tray.icons.size(), 1u); // nothing refused was shown

        // With no tray host the icon is refused, and nothing is left behind.
        m_tray.refuse = tray::no_host_error;
        EXPECT_EQ(call(a, "plugin:tray|new", {{"options", {{"id", "late"}}}}).text,
                  tray::no_host_error);
        // The id must not stay reserved after a refusal, or the page could never try again with
        // it.
        EXPECT_EQ(value(a, "plugin:tray|get_by_id", {{"id", "late"}}), json(nullptr));
    });
}

TEST(TrayPixmap, IsArgbInNetworkOrderAndBounded) {
    const RgbaImage image{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1};
    auto pixmap = tray::to_argb(image);
    EXPECT_EQ(pixmap.width, 2);
    EXPECT_EQ(pixmap.height, 1);
    // Alpha moves to the front of each pixel: 1, 2, 3, 4 becomes 4, 1, 2, 3, and 5, 6, 7, 8
    // becomes 8, 5, 6, 7.
    EXPECT_EQ(pixmap.bytes, std::string({4, 1, 2, 3, 8, 5, 6, 7}));

    RgbaImage big;
    big.width = 1024;
    big.height = 512;
    big.rgba.assign(std::size_t(1024) * 512 * 4, 0x7f);
    // The longer side sets the scale: 1024 down to 256 is a quarter, so 512 becomes 128 and the
    // proportions hold.
    pixmap = tray::to_argb(big, 256);
    EXPECT_EQ(pixmap.width, 256);
    EXPECT_EQ(pixmap.height, 128);
    EXPECT_EQ(pixmap.bytes.size(), std::size_t(256) * 128 * 4);
    // Pixels that do not match the size make no pixmap rather than a read past the end.
    EXPECT_EQ(tray::to_argb(RgbaImage{{1, 2, 3}, 1, 1}).width, 0);

    // In menu labels a single underscore marks the access key, so each one is doubled to be shown
    // as itself.
    EXPECT_EQ(tray::escape_mnemonics("Open_inbox _now"), "Open__inbox __now");
}

TEST(TraySni, WithoutASessionBusTheIconIsRefusedClearly) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before setenv, which may invalidate the text that getenv pointed to. After that,
    // saved is only tested for null.
    const std::string previous = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-test-bus", 1);
    auto icon = tray::make_sni_icon(tray::IconState{}, tray::IconEvents{});
    // The environment is put back before the checks, because a failing ASSERT leaves the test at
    // once and later tests would inherit the bad address.
    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(icon);
    // Only the start is compared, which leaves room for the cause after the fixed message.
    EXPECT_TRUE(icon.error().message().starts_with(tray::no_host_error))
        << icon.error().message();
}

} // namespace
} // namespace velto::kiln
