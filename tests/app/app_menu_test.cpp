// The application menu and its history navigation, on the headless shell.

#include "../kiln/program_settings.h"
#include "config/config.h"
#include "kiln/builder.h"
#include "kiln/headless/headless_backend.h"
#include "app/menu.h"

#include <gtest/gtest.h>

namespace velto::app {
namespace {

using kiln::headless::HeadlessBackend;
using kiln::headless::Recorder;

TEST(AppMenu, GoIsAppendedLastWithBackAndForward) {
    // Inspects the built menu directly, without starting a shell.
    auto menu = build_app_menu("Velto", "0.1.1");
    ASSERT_TRUE(menu);
    std::vector<std::string> titles;
    for (const auto& sub : menu->submenus)
        titles.push_back(sub.text);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Velto", "File", "Edit", "View", "Window", "Help", "Go"}));
    const kiln::MenuItem& go = menu->submenus.back();
    EXPECT_TRUE(go.enabled);
    EXPECT_TRUE(go.id.empty());
    // An assertion rather than an expectation, because the loop below indexes both children.
    ASSERT_EQ(go.children.size(), 2u);
    struct Row {
        std::string id, text, key;
    };
    const Row rows[] = {{"nav-back", "Back", "["}, {"nav-forward", "Forward", "]"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i].id);
        const auto& item = go.children[i];
        EXPECT_EQ(item.id, rows[i].id);
        EXPECT_EQ(item.text, rows[i].text);
        EXPECT_TRUE(item.enabled);
        // Stops the test before the optional is dereferenced.
        ASSERT_TRUE(item.accelerator);
        kiln::Accelerator expected;
        expected.primary = true;
        expected.key = rows[i].key;
        EXPECT_EQ(*item.accelerator, expected);
    }
}

// Runs the shell with the real menu steps, then `drive` from inside the setup step.
struct MenuRun {
    // Shared with the backend so that the recorded operations can still be read after run has
    // destroyed the app.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Not owned. The backend belongs to the builder and then the app, so use this only from
    // `drive`, while run is active.
    HeadlessBackend* backend = nullptr;

    void run(const std::function<void(kiln::AppHandle)>& drive) {
        auto b = std::make_unique<HeadlessBackend>(recorder);
        // Taken before the unique_ptr is moved into the builder.
        backend = b.get();
        auto app = kiln::Builder(std::move(b))
                       .setup([&](kiln::AppHandle handle) -> Result<void> {
                           // The menu and its handler are in place before `drive` runs, so clicks
                           // made there reach the handler.
                           if (auto installed = install_app_menu(handle); !installed)
                               return installed;
                           register_menu_handler(handle);
                           drive(handle);
                           return {};
                       })
                       .build(kiln::program_settings(), app::access_policy());
        // A failed assertion here leaves only this function, not the calling test.
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->run());
    }
    // The history steps the window was asked for, in order; a menu event never evaluates script.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& op : recorder->operations()) {
            // Expectations rather than assertions, since gtest's fatal assertions need a function
            // returning void.
            EXPECT_NE(op.kind, "eval");
            if (op.kind != "go_back" && op.kind != "go_forward")
                continue;
            EXPECT_EQ(op.label, "main");
            out.push_back(op.kind);
        }
        return out;
    }
};

TEST(AppMenu, MenuEventsStepThroughHistoryForExactIdsOnly) {
    struct Row {
        std::string id;
        std::vector<std::string> steps;
    };
    // The near misses differ by case, a trailing space, a separator or a trailing NUL. The
    // explicit length 9 keeps that NUL after the 8 characters of "nav-back"; a C-string comparison
    // would wrongly match it.
    const Row rows[] = {
        {"nav-back", {"go_back"}},
        {"nav-forward", {"go_forward"}},
        {"Nav-Back", {}},
        {"nav-back ", {}},
        {std::string("nav-back\0", 9), {}},
        {"nav_forward", {}},
        {"", {}},
        {"about", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("id `" + row.id + "`");
        // A fresh run for each row, so steps recorded for one id cannot leak into the next.
        MenuRun run;
        run.run([&](kiln::AppHandle) { run.backend->click_menu(row.id); });
        EXPECT_EQ(run.steps(), row.steps);
    }
}

TEST(AppMenu, TheInstalledMenuBarEndsWithGo) {
    MenuRun run;
    // Nothing to drive: setup alone installs the menu.
    run.run([](kiln::AppHandle) {});
    auto installed = run.recorder->operations("set_menu");
    // The menu must be set exactly once, with Go already in it.
    ASSERT_EQ(installed.size(), 1u);
    // The standard submenus with the browser items (browser_menu_test.cpp), then Go.
    EXPECT_EQ(installed[0].arg, "Velto[10] File[3] Edit[9] View[8] Window[4] Help[0] Go[2]");
}

TEST(AppMenu, WithoutAMainWindowEveryMenuEventIsDropped) {
    MenuRun run;
    run.run([&](kiln::AppHandle) {
        // Closed before any click, so the handler finds no main window. The run must still
        // succeed, which MenuRun::run asserts.
        run.backend->user_close("main");
        // Covers both ids that normally navigate and one that never does.
        for (const char* id : {"nav-back", "nav-forward", "other"})
            run.backend->click_menu(id);
    });
    EXPECT_TRUE(run.steps().empty());
}

} // namespace
} // namespace velto::app
