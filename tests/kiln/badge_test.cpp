// The badge's launcher-entry state, name and path: what a dock is told for each page call.

#include "kiln/plugins/badge/badge.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace velto::kiln::badge {
namespace {

TEST(Badge, EachCountBecomesTheStateADockDraws) {
    struct Row {
        const char* what;
        std::optional<double> count;
        LauncherState expected;
    };
    const Row rows[] = {
        {"a count", 3, {3, true, false}},
        {"zero clears", 0, {0, false, false}},
        {"a fraction is cut to a whole count", 2.7, {2, true, false}},
        {"below one clears", 0.5, {0, false, false}},
        {"a negative count, sent past the page script, clears", -4, {0, false, false}},
        {"no count is a mark without a number", std::nullopt, {0, false, true}},
        {"the largest drawn count", static_cast<double>(max_count), {max_count, true, false}},
        {"beyond it is shown as it", 1e300, {max_count, true, false}},
        {"infinity too", std::numeric_limits<double>::infinity(), {max_count, true, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(state_for(row.count), row.expected);
    }
}

TEST(Badge, TheLauncherEntryIsNamedByTheDesktopFileAndSentFromAValidPath) {
    EXPECT_EQ(launcher_uri("com.velto.desktop"), "application://com.velto.desktop.desktop");
    EXPECT_EQ(launcher_object_path("com.velto.desktop"), "/com/velto/desktop/LauncherEntry");
    // D-Bus takes [A-Za-z0-9_] in a path element; empty elements are not allowed.
    EXPECT_EQ(launcher_object_path("org.example-app..x"), "/org/example_app/x/LauncherEntry");
}

} // namespace
} // namespace velto::kiln::badge
