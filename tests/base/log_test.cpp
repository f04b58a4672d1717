// The log's levels, and the line a warning writes to standard error.

#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velto::log {
namespace {

TEST(Log, LevelFromTheEnvironment) {
    struct Row {
        const char* value;
        Level level;
    };
    const Row rows[] = {
        {nullptr, Level::Warn},  {"", Level::Warn},         {"quiet", Level::Quiet},
        {"debug", Level::Debug}, {"DEBUG", Level::Warn},    {"warn", Level::Warn},
        {"quiet ", Level::Warn}, {"anything", Level::Warn},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(unset)");
        EXPECT_EQ(level_from(row.value), row.level);
    }
}

// Warnings are on unless the environment turned them off; debug lines only when asked for.
TEST(Log, WarnWritesOneLineByDefault) {
    const Level running = level_from(std::getenv("VELTO_LOG"));
    ASSERT_EQ(level(), running);
    testing::internal::CaptureStderr();
    warn("opener", "a link to https://example.com was not opened");
    debug("opener", "a detail");
    std::fflush(stderr);
    const std::string written = testing::internal::GetCapturedStderr();
    std::string expected;
    if (running != Level::Quiet)
        expected += "[velto] warning: opener: a link to https://example.com was not opened\n";
    if (running == Level::Debug)
        expected += "[velto] opener: a detail\n";
    EXPECT_EQ(written, expected);
    EXPECT_EQ(warn_enabled(), running != Level::Quiet);
    EXPECT_EQ(debug_enabled(), running == Level::Debug);
}

} // namespace
} // namespace velto::log
