// The private folders website data lives in: closed to others whatever the umask, and nothing
// that is not plainly our own folder is changed.

#include "kiln/state_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace velto::kiln::state_file {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("velto-private-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(m_umask);
        fs::remove_all(m_root);
    }
    fs::path m_root;
    mode_t m_umask = 0;
};

TEST_F(PrivateFolder, MadeOrTightenedTo0700WithTheUsualUmask) {
    struct Row {
        const char* name;
        int existing_mode; // -1: missing
    };
    const Row rows[] = {
        {"missing/velto", -1},
        {"open/velto", 0755},
        {"group/velto", 0770},
        {"already/velto", 0700},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = m_root / row.name;
        if (row.existing_mode >= 0) {
            fs::create_directories(folder);
            ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(row.existing_mode)), 0);
        }
        ASSERT_TRUE(private_folder(folder.string()));
        EXPECT_EQ(mode_of(folder), 0700u);
    }
}

TEST_F(PrivateFolder, LeavesWhatIsNotOurFolderAlone) {
    // A link to a folder elsewhere, and a file under the folder's name.
    const fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    fs::create_directory_symlink(elsewhere, m_root / "linked");
    std::ofstream(m_root / "file") << "x";
    ASSERT_EQ(::chmod((m_root / "file").c_str(), 0644), 0);

    EXPECT_FALSE(private_folder((m_root / "linked").string()));
    EXPECT_EQ(mode_of(elsewhere), 0755u);
    EXPECT_FALSE(private_folder((m_root / "file").string()));
    EXPECT_EQ(mode_of(m_root / "file"), 0644u);
    EXPECT_FALSE(private_folder(""));
}

// The reader both remembered-window files share: only a "windows" object of labelled entries
// counts, labels are bounded, and the cap counts the entries kept, not those seen.
TEST(LabelledEntries, KeepsWhatTheFileAndTheCallerAllow) {
    const LabelledLimits limits{256, 2, 4};
    struct Case {
        const char* text;
        std::map<std::string, int> kept;
    };
    const Case cases[] = {
        {R"({"windows": {"a": 1, "b": 2}})", {{"a", 1}, {"b", 2}}},
        {R"({"windows": {"": 1, "toolong": 2, "ok": 3}})", {{"ok", 3}}},
        // Entries the caller refuses do not use up the cap.
        {R"({"windows": {"a": "x", "b": 1, "c": "y", "d": 2, "e": 3}})", {{"b", 1}, {"d", 2}}},
        {R"({"windows": []})", {}},
        {R"({"other": {"a": 1}})", {}},
        {R"([1, 2])", {}},
        {R"({"windows": {"a": 1)", {}},
        {R"({"windows": {"a": [[[[[1]]]]]}})", {}},
        {R"({"windows": {"a": 1}, "padding": ")"
         "........................................................................................"
         "........................................................................................"
         "........................................................................................"
         R"("})",
         {}},
    };
    for (const auto& c : cases) {
        std::map<std::string, int> kept;
        for_each_labelled_entry(c.text, "the test file", limits,
                                [&](const std::string& label, const nlohmann::json& value) {
                                    if (!value.is_number_integer())
                                        return false;
                                    kept.emplace(label, value.get<int>());
                                    return true;
                                });
        EXPECT_EQ(kept, c.kept) << c.text;
    }
}

} // namespace
} // namespace velto::kiln::state_file
