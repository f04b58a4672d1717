// The pure parts of the shell's command sets: path arithmetic, XDG folders, event names.

#include "kiln/commands/commands.h"
#include "kiln/commands/event_names.h"
#include "kiln/commands/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace velto::kiln::commands {
namespace {

// The functions work on text alone. path_resolve is handed its working directory, here "/cwd", so
// the results do not depend on where the tests run or on what exists on disk.
TEST(PathCommands, ArithmeticFollowsPosixRules) {
    struct Row {
        std::string op;
        std::vector<std::string> in;
        std::string expected;
    };
    // In "a//b/../c/" the empty part goes, ".." cancels "b", and the trailing slash stays: "a/c/".
    // A ".." with nothing left to cancel is kept in a relative path and dropped at the root.
    // Resolving "a", "/b", "c/../d" restarts at the absolute "/b" and gives "/b/d". A suffix equal
    // to the whole name is not removed, so ".txt" stays, and a leading dot does not start an
    // extension.
    const std::vector<Row> rows = {
        {"normalize", {""}, "."},
        {"normalize", {"a//b/../c/"}, "a/c/"},
        {"normalize", {"/../../etc/./passwd"}, "/etc/passwd"},
        {"normalize", {"../a/../../b"}, "../../b"},
        {"normalize", {"./"}, "./"},
        {"normalize", {"/"}, "/"},
        {"join", {"/a", "b", "../c"}, "/a/c"},
        {"join", {"a", "", "/b"}, "a/b"},
        {"join", {}, "."},
        {"join", {"", ""}, "."},
        {"resolve", {"a", "/b", "c/../d"}, "/b/d"},
        {"resolve", {"x/", "y"}, "/cwd/x/y"},
        {"resolve", {}, "/cwd"},
        {"resolve", {"/.."}, "/"},
        {"dirname", {"/a/b/"}, "/a"},
        {"dirname", {"/a//b"}, "/a"},
        {"dirname", {"/a"}, "/"},
        {"dirname", {"a"}, "."},
        {"dirname", {""}, "."},
        {"dirname", {"/"}, "/"},
        {"basename", {"/a/b.txt"}, "b.txt"},
        {"basename", {"/a/b.txt", ".txt"}, "b"},
        {"basename", {".txt", ".txt"}, ".txt"},
        {"basename", {"/a/b/"}, "b"},
        {"basename", {"/"}, ""},
        {"extname", {"x.tar.gz"}, ".gz"},
        {"extname", {".bashrc"}, ""},
        {"extname", {"a/b.c/d"}, ""},
        {"extname", {"index."}, "."},
    };
    for (const auto& row : rows) {
        // The trace quotes the inputs, so an empty argument stays visible in a failure message.
        std::string trace = row.op;
        for (const auto& in : row.in)
            trace += " '" + in + "'";
        SCOPED_TRACE(trace);
        std::string got;
        // The last branch takes whatever is not named before it, so a new operation in the table
        // needs its own branch here or it will be run as extname.
        if (row.op == "normalize")
            got = path_normalize(row.in[0]);
        else if (row.op == "join")
            got = path_join(row.in);
        else if (row.op == "resolve")
            got = path_resolve(row.in, "/cwd");
        else if (row.op == "dirname")
            got = path_dirname(row.in[0]);
        else if (row.op == "basename")
            got = path_basename(row.in[0], row.in.size() > 1 ? row.in[1] : "");
        else
            got = path_extname(row.in[0]);
        EXPECT_EQ(got, row.expected);
    }
}

// Gives a test a throwaway home folder and an environment held in a map. The process's own
// environment is neither read through the lookup nor changed, so the results do not depend on the
// user who runs the tests.
class BaseDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        m_home = std::filesystem::temp_directory_path() /
                 ("velto-bridge-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_home / ".config");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test reads it. The three entries cover the forms a value can take:
        // relative to $HOME, absolute, and a plain relative path, which is not accepted.
        std::ofstream(m_home / ".config/user-dirs.dirs")
            << "# written by xdg-user-dirs-update\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
               "XDG_MUSIC_DIR=\"/srv/music\"\n"
               "XDG_VIDEOS_DIR=\"relative/not/allowed\"\n";
        // Only HOME is set, so the other folders start from their fallbacks until a test adds a
        // variable.
        m_env = {{"HOME", m_home.string()}};
    }
    void TearDown() override { std::filesystem::remove_all(m_home); }

    // The lookup reads m_env at the time of the call, so entries that a test adds or erases after
    // SetUp take effect. A missing key is reported as nullopt, the same as an unset variable.
    Result<std::string> resolve(std::string_view directory) {
        return base_directory(directory, "com.velto.desktop", [this](const char* name) {
            auto it = m_env.find(name);
            return it == m_env.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
    }

    std::filesystem::path m_home;
    std::map<std::string, std::string> m_env;
};

TEST_F(BaseDirectories, FollowTheXdgRules) {
    const auto home = m_home.string();
    m_env["XDG_CACHE_HOME"] = "/var/cache/u";
    // A relative value is ignored, so "data" and the folders below it fall back to ~/.local/share
    // in the rows.
    m_env["XDG_DATA_HOME"] = "relative/is/ignored";
    m_env["XDG_RUNTIME_DIR"] = "/run/user/0";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"home", home},
        {"data", home + "/.local/share"},
        {"localData", home + "/.local/share"},
        {"config", home + "/.config"},
        {"cache", "/var/cache/u"},
        {"appData", home + "/.local/share/com.velto.desktop"},
        {"appConfig", home + "/.config/com.velto.desktop"},
        {"appCache", "/var/cache/u/com.velto.desktop"},
        {"appLog", home + "/.local/share/com.velto.desktop/logs"},
        {"font", home + "/.local/share/fonts"},
        {"runtime", "/run/user/0"},
        {"download", home + "/Fetched"},
        {"audio", "/srv/music"},
        {"desktop", home + "/Desktop"},
        {"temp", "/tmp"},
    };
    for (const auto& [name, expected] : rows) {
        SCOPED_TRACE(name);
        auto got = resolve(name);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(*got, expected);
    }
    // Both names are recognised but have no usable folder: the videos entry is relative, and the
    // file has no entry for documents. "desktop" also has no entry, yet falls back to
    // $HOME/Desktop.
    for (const std::string& unknown : {std::string("video"), std::string("document")}) {
        SCOPED_TRACE(unknown);
        auto got = resolve(unknown);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(),
                  "The folder `" + unknown + "` is not known on this system");
    }
    // A name outside the known set is the caller's mistake and is reported as an invalid argument,
    // unlike a known folder that this system does not define.
    auto bad = resolve("etc");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "invalid args `directory` for command `resolve_directory`: "
                                     "unknown folder `etc`");
    // The runtime folder has no fallback below HOME: once the variable is gone, the lookup fails.
    m_env.erase("XDG_RUNTIME_DIR");
    EXPECT_FALSE(resolve("runtime").has_value());
}

TEST(EventNames, AllowOnlyTheSafeAlphabet) {
    for (const char* good : {"deep-link://new-url", "a", "A_b:c/d-1"})
        EXPECT_TRUE(is_valid_event_name(good)) << good;
    // The bad names cover the empty string, a space, a dot, a line break, a letter outside ASCII
    // and a quote.
    for (const char* bad : {"", "a b", "a.b", "x\n", "é", "a\"b"})
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

} // namespace
} // namespace velto::kiln::commands
