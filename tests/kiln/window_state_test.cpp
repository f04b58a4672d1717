// Remembered windows: the file's reading (bounded, corrupt input ignored) and where a remembered
// window goes on the monitors there are now.

#include "kiln/window_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velto::kiln::window_state {
namespace {

// Remembered windows are followed from file text to a place on screen. The first test gives
// place() saved geometry and a list of work areas and compares the resulting Placement; the second
// sends text through parse(), starting with what serialize() wrote; the third goes through
// write_file() and read_file() in a temporary folder. The placement rows depend on these sizes:
// 1280x800 for a window with nothing saved, 1024x640 as the minimum.
const Sizes configured{1280, 800, 1024, 640};

// Marks the position as known and leaves the two flags after it off; rows that need otherwise
// spell out Saved in full.
Saved at(int x, int y, int width, int height) {
    return Saved{x, y, width, height, true, false, false};
}

TEST(WindowState, PlacesARememberedWindowOnTheMonitorsThereAreNow) {
    const std::vector<Area> one = {{0, 0, 1920, 1080}};
    // A second monitor to the right, smaller, with a panel at its top.
    const std::vector<Area> two = {{0, 0, 1920, 1080}, {1920, 30, 1280, 994}};
    struct Row {
        const char* name;
        std::optional<Saved> saved;
        std::vector<Area> areas;
        Placement expected;
    };
    // A window 1300 wide on a 1920 monitor can start at 1920 - 1300 = 620 at most, so x 1500
    // becomes 620. The window at 1800, 1500 wide, has 120 columns on the first monitor and 1280 on
    // the second, so the second sets its size and place. The minimum has the last word: on 800x600
    // the result is still 1024x640, larger than the monitor.
    const Row rows[] = {
        {"first start: configured size, centred by the caller",
         std::nullopt,
         one,
         {1280, 800, std::nullopt, false, false}},
        {"kept as it was", at(100, 50, 1400, 900), one, {1400, 900, std::pair{100, 50}}},
        {"below the minimum: raised to it",
         at(10, 10, 300, 200),
         one,
         {1024, 640, std::pair{10, 10}}},
        {"hanging off the right edge: pulled back in",
         at(1500, 100, 1300, 800),
         one,
         {1300, 800, std::pair{620, 100}}},
        {"above and left of the screen: pulled back in",
         at(-200, -100, 1300, 800),
         one,
         {1300, 800, std::pair{0, 0}}},
        {"on a monitor that is gone: centred",
         at(2500, 200, 1300, 800),
         one,
         {1300, 800, std::nullopt}},
        {"larger than the monitor: shrunk to its work area",
         at(0, 0, 4000, 3000),
         one,
         {1920, 1080, std::pair{0, 0}}},
        {"on the second monitor, kept below its panel",
         at(2000, 0, 1100, 700),
         two,
         {1100, 700, std::pair{2000, 30}}},
        {"mostly on the second monitor: shrunk to it",
         at(1800, 100, 1500, 1000),
         two,
         {1280, 994, std::pair{1920, 30}}},
        {"a monitor smaller than the minimum: the minimum wins",
         at(0, 0, 1100, 700),
         {{0, 0, 800, 600}},
         {1024, 640, std::pair{0, 0}}},
        {"no position known: size only",
         Saved{0, 0, 1500, 900, false, false, false},
         one,
         {1500, 900, std::nullopt}},
        {"no monitors known: size only, raised to the minimum",
         at(5, 5, 900, 900),
         {},
         {1024, 900, std::nullopt}},
        {"maximised and full screen are kept",
         Saved{10, 20, 1300, 850, true, true, true},
         one,
         {1300, 850, std::pair{10, 20}, true, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(place(row.saved, row.areas, configured), row.expected);
    }
}

TEST(WindowState, ReadsWhatItWroteAndDropsWhatMakesNoSense) {
    // The negative x has to survive the round trip. The second entry has no known position and
    // keeps x and y at 0, the values parse() gives in that case.
    SavedWindows windows = {{"main", Saved{-40, 25, 1300, 850, true, true, false}},
                            {"other", Saved{0, 0, 1100, 700, false, false, true}}};
    EXPECT_EQ(parse(serialize(windows)), windows);

    struct Row {
        const char* text;
        SavedWindows expected;
    };
    // A bad size costs the whole entry, while a bad position or flag only falls back to its
    // default. The last row has a usable size and is still dropped, for its deep nesting.
    const Row rows[] = {
        {"", {}},
        {"not json", {}},
        {"[1,2]", {}},
        {R"({"windows": []})", {}},
        {R"({"windows": {"main": {"width": 1300, "height": 850, "x": 1, "y": 2}}})",
         {{"main", at(1, 2, 1300, 850)}}},
        // A size of zero, a negative one, an absurd one, a fraction, text: the entry is dropped.
        {R"({"windows": {"main": {"width": 0, "height": 850}}})", {}},
        {R"({"windows": {"main": {"width": -5, "height": 850}}})", {}},
        {R"({"windows": {"main": {"width": 9999999999, "height": 850}}})", {}},
        {R"({"windows": {"main": {"width": 1300.5, "height": 850}}})", {}},
        {R"({"windows": {"main": {"width": "1300", "height": 850}}})", {}},
        // A position out of range is forgotten; the size stays.
        {R"({"windows": {"main": {"width": 1300, "height": 850, "x": 1e12, "y": 0}}})",
         {{"main", Saved{0, 0, 1300, 850, false, false, false}}}},
        // Flags must be booleans.
        {R"({"windows": {"main": {"width": 1300, "height": 850, "maximized": "yes"}}})",
         {{"main", Saved{0, 0, 1300, 850, false, false, false}}}},
        {R"({"windows": {"main": {"width": 1300, "height": 850, "extra": [[[[[[1]]]]]]}}})", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse(row.text), row.expected);
    }
    EXPECT_TRUE(parse(std::string(max_file_bytes + 1, ' ') + "{}").empty());
}

TEST(WindowState, FileSurvivesARoundTripAndAnOversizedFileIsIgnored) {
    // The process id keeps simultaneous runs out of each other's folder; the removal that follows
    // clears leftovers from an earlier run with the same id.
    auto folder = std::filesystem::temp_directory_path() /
                  ("velto-window-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string nested = (folder / "a" / "b").string();
    EXPECT_TRUE(read_file(nested).empty()); // missing

    SavedWindows windows = {{"main", at(30, 40, 1200, 700)}};
    // Neither nested folder exists yet, so write_file() has to create both.
    ASSERT_TRUE(write_file(nested, windows));
    EXPECT_EQ(read_file(nested), windows);

    {
        // Leaving the block closes the stream and flushes it before read_file() looks. Trailing
        // spaces keep the JSON valid, so only the size can make the file ignored.
        std::ofstream big(folder / "a" / "b" / std::string(file_name), std::ios::trunc);
        big << serialize(windows) << std::string(max_file_bytes, ' ');
    }
    EXPECT_TRUE(read_file(nested).empty());
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace velto::kiln::window_state
