// Page zoom: the steps a window goes through, and the kept levels' file (bounded, corrupt input
// ignored, a level out of range never applied).

#include "kiln/zoom.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace velto::kiln::zoom {
namespace {

TEST(Zoom, StepsThroughTheLevelsAndStopsAtTheEnds) {
    struct Row {
        double from;
        int steps;
        double expected;
    };
    const Row rows[] = {
        {1.0, 1, 1.1},
        {1.0, -1, 0.9},
        {1.1, 1, 1.25},
        {0.9, -1, 0.8},
        {1.0, 3, 1.5},
        {1.0, -5, 0.3},
        {3.0, 1, 3.0},  // the top holds
        {0.3, -1, 0.3}, // so does the bottom
        {1.0, 40, 3.0}, // many steps at once end at the top
        {1.0, 0, 1.0},
        {1.2, 1, 1.25}, // between two levels: to the neighbour asked for
        {1.2, -1, 1.1},
        {1.2499, 1, 1.5}, // the table's level, give or take rounding, counts as it
        {0.6667, -1, 0.5},
        {10.0, -1, 2.5}, // out of range: from the nearest end
        {0.01, 1, 0.5},
        {std::numeric_limits<double>::quiet_NaN(), 1, 1.1},
        {std::numeric_limits<double>::infinity(), -1, 0.9},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + " by " + std::to_string(row.steps));
        EXPECT_DOUBLE_EQ(step(row.from, row.steps), row.expected);
    }
    // Every level is reached from 100 % by steps, and comes back to it.
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const int from_actual = static_cast<int>(i) - 5;
        EXPECT_DOUBLE_EQ(step(actual_size, from_actual), levels[i]);
        EXPECT_DOUBLE_EQ(step(levels[i], -from_actual), actual_size);
    }
}

TEST(Zoom, ReadsWhatItWroteAndDropsWhatMakesNoSense) {
    SavedLevels saved = {{"main", 1.25}, {"other", 0.67}};
    EXPECT_EQ(parse(serialize(saved)), saved);

    struct Row {
        const char* text;
        SavedLevels expected;
    };
    const Row rows[] = {
        {"", {}},
        {"not json", {}},
        {"[1.5]", {}},
        {R"({"windows": [1.5]})", {}},
        {R"({"windows": {"main": 2}})", {{"main", 2.0}}},
        {R"({"windows": {"main": 1.5, "": 2}})", {{"main", 1.5}}},
        // Snapped to the table: steps from it then go where the keys say.
        {R"({"windows": {"main": 1.3}})", {{"main", 1.25}}},
        // 100 % is where a window starts: nothing to keep.
        {R"({"windows": {"main": 1.0}})", {}},
        // Out of range, not a number: dropped, never applied.
        {R"({"windows": {"main": 0}})", {}},
        {R"({"windows": {"main": -2}})", {}},
        {R"({"windows": {"main": 50}})", {}},
        {R"({"windows": {"main": 1e308}})", {}},
        {R"({"windows": {"main": "2"}})", {}},
        {R"({"windows": {"main": true}})", {}},
        {R"({"windows": {"main": [[[[[[2]]]]]]}})", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse(row.text), row.expected);
    }
    EXPECT_TRUE(parse(std::string(max_file_bytes + 1, ' ') + R"({"windows": {"a": 2}})").empty());

    // However many labels there are, the file stays small.
    SavedLevels many;
    for (int i = 0; i < 100; ++i)
        many["window-" + std::to_string(i)] = 1.5;
    many[std::string(500, 'x')] = 1.5;
    const auto text = serialize(many);
    EXPECT_LE(text.size(), max_file_bytes);
    EXPECT_EQ(parse(text).size(), max_windows);
}

TEST(Zoom, LevelSurvivesARestartPerLabel) {
    auto folder =
        std::filesystem::temp_directory_path() / ("velto-zoom-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string nested = (folder / "a").string();
    EXPECT_DOUBLE_EQ(read_level(nested, "main"), actual_size); // nothing kept yet

    ASSERT_TRUE(write_level(nested, "main", 1.5));
    ASSERT_TRUE(write_level(nested, "other", 0.8));
    EXPECT_DOUBLE_EQ(read_level(nested, "main"), 1.5);
    EXPECT_DOUBLE_EQ(read_level(nested, "other"), 0.8);
    // Back to 100 % forgets the label's level; the other window's stays.
    ASSERT_TRUE(write_level(nested, "main", actual_size));
    EXPECT_DOUBLE_EQ(read_level(nested, "main"), actual_size);
    EXPECT_DOUBLE_EQ(read_level(nested, "other"), 0.8);

    // Many labels over time: the newest is always kept.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(write_level(nested, "w" + std::to_string(i), 2.0));
    EXPECT_DOUBLE_EQ(read_level(nested, "w39"), 2.0);

    {
        std::ofstream garbage(folder / "a" / std::string(file_name), std::ios::trunc);
        garbage << "\x01\xff{{{";
    }
    EXPECT_DOUBLE_EQ(read_level(nested, "main"), actual_size);
    ASSERT_TRUE(write_level(nested, "main", 1.1)); // a corrupt file is replaced, not kept
    EXPECT_DOUBLE_EQ(read_level(nested, "main"), 1.1);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace velto::kiln::zoom
