// The application folder's desktop entry, written with the folder's own paths wherever it was
// unpacked.

#include "app/desktop_entry.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace velto::app {
namespace {

namespace fs = std::filesystem;

// The entry as it ships in the folder. Only the program in Exec and the value of Icon are
// rewritten on install; the "-- %u" after the program and the other lines must survive as they
// are.
constexpr std::string_view folder_entry = "[Desktop Entry]\n"
                                          "Type=Application\n"
                                          "Name=Velto\n"
                                          "Exec=velto-desktop -- %u\n"
                                          "Icon=com.velto.desktop\n"
                                          "MimeType=x-scheme-handler/velto;\n"
                                          "StartupWMClass=com.velto.desktop\n";

TEST(DesktopEntry, ExecArgumentQuotesWhatTheExecKeyReserves) {
    struct Row {
        std::string_view path;
        std::string_view in_file; // as written in the entry, string escapes included
    };
    // The expected values pass through C++ escaping as well. For /opt/a\b the quoting gives a\\b
    // and the string rule a\\\\b, so the file holds four backslashes and the literal eight. A
    // space or an apostrophe forces the quotes, while a percent sign is doubled without them.
    const Row rows[] = {
        {"/home/ann/Velto/velto-desktop", "/home/ann/Velto/velto-desktop"},
        {"/home/ann/My Apps/Velto/velto-desktop", "\"/home/ann/My Apps/Velto/velto-desktop\""},
        // Inside quotes ", `, $ and \ are escaped; then, as a string, every \ is doubled.
        {"/opt/a\"b/velto-desktop", "\"/opt/a\\\\\"b/velto-desktop\""},
        {"/opt/$HOME/velto-desktop", "\"/opt/\\\\$HOME/velto-desktop\""},
        {"/opt/a\\b/velto-desktop", "\"/opt/a\\\\\\\\b/velto-desktop\""},
        {"/opt/it's/velto-desktop", "\"/opt/it's/velto-desktop\""},
        // A field code is never read in a path.
        {"/opt/100%u/velto-desktop", "/opt/100%%u/velto-desktop"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(exec_argument(row.path), row.in_file) << row.path;
}

TEST(DesktopEntry, FolderEntryNamesTheFoldersProgramAndIcon) {
    auto entry = entry_for_folder(folder_entry, "/home/ann/My Apps/Velto/velto-desktop",
                                  "/home/ann/My Apps/Velto/icons/velto.png");
    ASSERT_TRUE(entry) << entry.error().message();
    // The whole text is compared, so a change to any other line shows. The icon path keeps its
    // space unquoted, because the quoting belongs to Exec alone.
    EXPECT_EQ(*entry, "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Velto\n"
                      "Exec=\"/home/ann/My Apps/Velto/velto-desktop\" -- %u\n"
                      "Icon=/home/ann/My Apps/Velto/icons/velto.png\n"
                      "MimeType=x-scheme-handler/velto;\n"
                      "StartupWMClass=com.velto.desktop\n");
}

TEST(DesktopEntry, PathsAnEntryCannotCarryAreRefused) {
    const std::string_view good = "/home/ann/Velto/velto-desktop";
    const std::string_view icon = "/home/ann/Velto/icons/velto.png";
    // Both paths must be absolute and free of control characters: a newline would end the line and
    // let the rest of the path be read as another key. The last case has neither an Exec nor an
    // Icon line to rewrite.
    EXPECT_FALSE(entry_for_folder(folder_entry, "velto-desktop", icon));
    EXPECT_FALSE(entry_for_folder(folder_entry, "/home/ann/Vel\nto/velto-desktop", icon));
    EXPECT_FALSE(entry_for_folder(folder_entry, good, "icons/velto.png"));
    EXPECT_FALSE(entry_for_folder(folder_entry, good, "/home/\tann/icon.png"));
    EXPECT_FALSE(entry_for_folder("[Desktop Entry]\nName=Velto\n", good, icon));
}

// Points XDG_DATA_HOME at a fresh temporary folder, so an install under test writes there and not
// into the user's own applications.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/velto-desktop-entry-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied before setenv, which may invalidate the pointer from getenv. No value means the
        // variable was unset, which is not the same as empty.
        m_old_data_home = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    }
    void TearDown() override {
        if (m_old_data_home)
            ::setenv("XDG_DATA_HOME", m_old_data_home->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        // The overload with an error code does not throw, so a failed clean-up cannot fail the
        // test.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    static void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the next step reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as empty text, so the searches below then fail and do not
    // throw.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path m_root;
    std::optional<std::string> m_old_data_home;
};

TEST_F(TempHome, InstallWritesTheEntryAndTheDesktopDatabase) {
    // The space in the folder name makes the install go through the quoting of Exec. The program
    // file itself is never created; the entry and the icon are enough.
    const fs::path folder = m_root / "My Apps" / "Velto";
    write(folder / "com.velto.desktop.desktop", folder_entry);
    write(folder / "icons" / "velto.png", "png");
    auto installed =
        install_folder_desktop_entry((folder / "velto-desktop").native(), "com.velto.desktop");
    ASSERT_TRUE(installed) << installed.error().message();
    const fs::path applications = m_root / "data" / "applications";
    EXPECT_EQ(installed->path, (applications / "com.velto.desktop.desktop").native());
    const std::string entry = read(installed->path);
    EXPECT_NE(entry.find("Exec=\"" + (folder / "velto-desktop").native() + "\" -- %u\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("Icon=" + (folder / "icons" / "velto.png").native() + "\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(fs::status(installed->path).permissions() & fs::perms::all, fs::perms(0644));
    // GIO finds a scheme's handler through this cache only (desktop-file-utils writes it).
    EXPECT_TRUE(installed->database_updated);
    EXPECT_NE(read(applications / "mimeinfo.cache")
                  .find("x-scheme-handler/velto=com.velto.desktop.desktop;"),
              std::string::npos);
    // Nothing else is left in the folder (no partial file).
    size_t files = 0;
    // Adds one for every name other than the cache, so the count of 1 below is the entry itself.
    for (const auto& file : fs::directory_iterator(applications))
        files += file.path().filename() != "mimeinfo.cache";
    EXPECT_EQ(files, 1u);
}

TEST_F(TempHome, InstallOutsideAnApplicationFolderIsRefused) {
    // The .deb's program lives beside no entry: its own is in /usr/share/applications.
    const fs::path folder = m_root / "usr" / "lib" / "velto-desktop";
    // The folder exists but holds no entry, so the refusal is about its contents and not about a
    // missing path.
    fs::create_directories(folder);
    auto installed =
        install_folder_desktop_entry((folder / "velto-desktop").native(), "com.velto.desktop");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find("not an application folder"), std::string::npos);
    // The refusal comes before anything is created under the data folder.
    EXPECT_FALSE(fs::exists(m_root / "data" / "applications"));

    // An entry far too large to be one is not read whole.
    write(folder / "com.velto.desktop.desktop", std::string(max_desktop_entry_size + 1, '#'));
    // With the icon in place and the entry one byte over the limit, size is left as the reason to
    // refuse.
    write(folder / "icons" / "velto.png", "png");
    EXPECT_FALSE(
        install_folder_desktop_entry((folder / "velto-desktop").native(), "com.velto.desktop"));
}

} // namespace
} // namespace velto::app
