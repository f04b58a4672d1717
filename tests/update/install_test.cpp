// Extraction and installation: hostile archives, every failing step, the marker rule and the
// privileged move.

#include "update/extract.h"
#include "update/install.h"
#include "update/updater.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

namespace velto::update {
namespace {

using namespace testing;
using nlohmann::json;

// Runs the installer, the archive extractor and the privileged move script against real files in a
// temporary root, then compares what is on disk with a snapshot taken beforehand. The fixture lays
// out an old application and an outside folder next to each other; a test packs entries into an
// archive, installs it over the old application, and expects either the new content or no change
// at all. A test that installs successfully inside a loop has to delete the application and lay it
// out again before its next round. Later tests run the shell script directly, install as an
// unprivileged user, and check which configurations are refused. The version below is the one the
// default package's marker names, so that package is accepted.
const SemVer offered = *SemVer::parse("0.1.2");

// type, content or link target, and permission bits of every entry below `root`.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    // symlink_status does not follow links, so a dangling link still counts as present. A missing
    // root gives an empty map, which differs from any populated snapshot and fails the comparison
    // instead of throwing.
    if (!fs::exists(fs::symlink_status(root)))
        return out;
    // By default the iterator lists a link to a folder but does not descend into it, so a snapshot
    // never wanders out of the tree.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const auto& p = it->path();
        struct stat st {};
        lstat(p.c_str(), &st);
        // The mode is printed in decimal: a file of mode 0755 holding "x" becomes "493 file x".
        // The mask 07777 also keeps the set-user-ID, set-group-ID and sticky bits, so a change in
        // those shows up too.
        std::string what = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode))
            what += "link " + fs::read_symlink(p).native();
        else if (S_ISDIR(st.st_mode))
            what += "dir";
        else
            what += "file " + read_file(p);
        // Keys are relative to root, so a tree that was moved elsewhere still compares equal to
        // its earlier snapshot. The test of the kept old application relies on this.
        out[fs::relative(p, root).native()] = what;
    }
    return out;
}

// The application sits directly in the root, so temporary folders made beside it become siblings
// that a plain listing of the root reveals. googletest builds a new fixture object for each test,
// so no state passes from one test to the next.
class InstallTest : public ::testing::Test {
protected:
    // Tests also call this by hand after a successful install. It writes files but removes none,
    // so the application folder must be deleted first; otherwise files of the new version would
    // end up in the "before" snapshot.
    void SetUp() override {
        // This marker names no version, yet installs over it succeed: only the marker inside the
        // package has to match the offered version.
        write_file(app / app_folder_marker, "velto\n");
        write_file(app / "velto-desktop", "old program", fs::perms(0755));
        write_file(app / "share/readme", "old readme");
        write_file(outside / "victim", "victim");
        // Both snapshots come after the last write, since they are the reference for every later
        // comparison.
        before_app = snapshot(app);
        before_outside = snapshot(outside);
    }

    // Nothing but the application folder and the outside folder is left in the root.
    void expect_no_temporary_folders() {
        for (const auto& e : fs::directory_iterator(root.path()))
            EXPECT_TRUE(e.path() == app || e.path() == outside) << e.path();
    }
    // Comparing whole trees catches added, missing and altered entries alike, including a change
    // of mode only. The outside folder is compared too, because an entry that escapes the
    // extraction folder could land there.
    void expect_old_app_untouched() {
        EXPECT_EQ(snapshot(app), before_app);
        EXPECT_EQ(snapshot(outside), before_outside);
        expect_no_temporary_folders();
    }

    // The top folder is dropped on installation: pkg/share/readme ends up as share/readme in the
    // application folder. Tests append entries to this valid package, so whatever they add is what
    // decides the outcome.
    static json new_app(const std::string& top = "pkg") {
        return json::array({
            {{"name", top + "/"}, {"type", "dir"}},
            {{"name", top + "/.velto-app"}, {"data", "velto-desktop 0.1.2 linux-x86_64\n"}},
            {{"name", top + "/velto-desktop"}, {"data", "new program"}, {"mode", 0755}},
            {{"name", top + "/share/readme"}, {"data", "new readme"}},
        });
    }

    // Must stay the first member: members are initialized in order of declaration, and the two
    // paths below are built from it.
    TempDir root;
    fs::path app = root / "Velto";
    fs::path outside = root / "outside";
    std::map<std::string, std::string> before_app, before_outside;
};

// Both ways of swapping the folders, exchanging them and moving the old one aside, must end in the
// same tree, so one set of expectations serves both rounds.
TEST_F(InstallTest, ReplacesTheFolderKeepingModesAndLinks) {
    for (auto exchange : {Exchange::WhenSupported, Exchange::Never}) {
        SCOPED_TRACE(exchange == Exchange::Never ? "move aside" : "exchange");
        json entries = new_app("any-name-at-all");
        // The folder is read-only, yet the next entry puts a file in it. For an ordinary user that
        // works only if the folder stays writable until its content is there. The leading "./"
        // must not make it a different top folder.
        entries.push_back({{"name", "./any-name-at-all/lib/"}, {"type", "dir"}, {"mode", 0555}});
        entries.push_back({{"name", "any-name-at-all/lib/tool"}, {"data", "t"}, {"mode", 06755}});
        // A symbolic link's target is relative to the folder holding the link and is stored as
        // written, while the hard link after it names its target by the full path in the archive,
        // top folder included.
        entries.push_back(
            {{"name", "any-name-at-all/current"}, {"type", "symlink"}, {"target", "lib/tool"}});
        entries.push_back({{"name", "any-name-at-all/tool-again"},
                           {"type", "hardlink"},
                           {"target", "any-name-at-all/lib/tool"}});
        // A fifo is left out without failing the install, as the check for "pipe" further down
        // expects.
        entries.push_back({{"name", "any-name-at-all/pipe"}, {"type", "fifo"}});
        auto package = make_archive(entries);
        InstallOptions options;
        options.exchange = exchange;
        auto r = install_package(package_file(package), app, offered, options);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(read_file(app / "velto-desktop"), "new program");
        EXPECT_EQ(fs::status(app / "velto-desktop").permissions() & fs::perms::all,
                  fs::perms(0755));
        // Set-user-ID and set-group-ID bits never survive.
        EXPECT_EQ(fs::status(app / "lib/tool").permissions() & fs::perms::mask, fs::perms(0755));
        EXPECT_EQ(fs::status(app / "lib").permissions() & fs::perms::all, fs::perms(0555));
        EXPECT_EQ(fs::read_symlink(app / "current"), "lib/tool");
        // Two names for one file: the hard link must share the file with lib/tool, not become a
        // copy of it.
        EXPECT_EQ(fs::hard_link_count(app / "lib/tool"), 2u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(app / "pipe")));
        EXPECT_EQ(read_file(app / "share/readme"), "new readme");
        expect_no_temporary_folders();
        // Next round starts from an old application again.
        fs::permissions(app / "lib", fs::perms(0755));
        fs::remove_all(app);
        SetUp();
    }
}

TEST_F(InstallTest, NothingInstalledIsWritableByGroupOrOthers) {
    struct Row {
        const char* name;
        const char* type;
        int mode;
        int installed;
    };
    // Each expected mode equals the packed mode & 0755: 0666 gives 0644, 0620 gives 0600, and
    // 01777 gives 0755 because the sticky bit goes as well. Modes that are already stricter, such
    // as 0750 and 0444, stay as they are and are not widened.
    const std::vector<Row> rows = {
        {"open", "dir", 0777, 0755},           {"open/shared", "file", 0666, 0644},
        {"open/tool", "file", 0777, 0755},     {"group", "dir", 0775, 0755},
        {"group/notes", "file", 0664, 0644},   {"group/sticky", "dir", 01777, 0755},
        {"group/private", "file", 0620, 0600}, {"kept", "dir", 0750, 0750},
        {"kept/readonly", "file", 0444, 0444},
    };
    json entries = new_app();
    for (const auto& row : rows) {
        json entry = {{"name", std::string("pkg/") + row.name}, {"mode", row.mode}};
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address.
        if (std::string_view(row.type) == "dir")
            entry["type"] = "dir";
        else
            entry["data"] = row.name;
        entries.push_back(entry);
    }
    auto r = install_package(package_file(make_archive(entries)), app, offered);
    ASSERT_TRUE(r) << r.error().message();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        struct stat st {};
        // A missing entry ends the test here, so the mode check never reads the zeroed struct.
        ASSERT_EQ(::lstat((app / row.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(row.installed));
    }
}

TEST_F(InstallTest, HostileArchivesWriteNothingAndKeepTheOldApp) {
    const std::string out = outside.native();
    // At 120 characters the path outgrows the 100-byte name field of a tar header, so it has to
    // travel in the extension that the row names. In those rows the first ".." leaves this folder,
    // the second leaves pkg and the third leaves the extraction folder.
    const std::string long_dir(120, 'a');
    struct Row {
        const char* name;
        json extra;
        std::string format;
    };
    // In the rows with a symbolic link, the link comes before the entry that passes through it, so
    // the link could already be on disk when that entry is handled. Both absolute and relative
    // targets are covered, for files, folders and hard links.
    const std::vector<Row> rows = {
        {"parent folder component", json::array({{{"name", "pkg/../../outside/evil"}}}), "gnu"},
        {"parent folder as top folder", json::array({{{"name", "../outside/evil"}}}), "gnu"},
        {"absolute path", json::array({{{"name", out + "/evil"}}}), "gnu"},
        {".. inside a GNU long name",
         json::array({{{"name", "pkg/" + long_dir + "/../../../outside/evil"}}}), "gnu"},
        {".. inside a pax path record",
         json::array({{{"name", "pkg/" + long_dir + "/../../../outside/evil"}}}), "pax"},
        {"file written through an absolute symbolic link",
         json::array({{{"name", "pkg/link"}, {"type", "symlink"}, {"target", out}},
                      {{"name", "pkg/link/evil"}}}),
         "gnu"},
        {"file written through a relative symbolic link",
         json::array({{{"name", "pkg/link"}, {"type", "symlink"}, {"target", "../../outside"}},
                      {{"name", "pkg/link/evil"}}}),
         "gnu"},
        {"folder made through a symbolic link",
         json::array({{{"name", "pkg/link"}, {"type", "symlink"}, {"target", out}},
                      {{"name", "pkg/link/sub/"}, {"type", "dir"}}}),
         "gnu"},
        {"hard link to an outside file by ..",
         json::array(
             {{{"name", "pkg/hl"}, {"type", "hardlink"}, {"target", "pkg/../../outside/victim"}}}),
         "gnu"},
        {"hard link to an absolute path",
         json::array({{{"name", "pkg/hl"}, {"type", "hardlink"}, {"target", out + "/victim"}}}),
         "gnu"},
        {"hard link through a symbolic link",
         json::array({{{"name", "pkg/link"}, {"type", "symlink"}, {"target", out}},
                      {{"name", "pkg/hl"}, {"type", "hardlink"}, {"target", "pkg/link/victim"}}}),
         "gnu"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json entries = new_app();
        for (const auto& e : row.extra)
            entries.push_back(e);
        auto package = make_archive(entries, row.format);
        auto r = install_package(package_file(package), app, offered);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), UpdateErrc::IoFailure);
        // Damaged archives also report IoFailure, so the text is what proves that the entry was
        // refused and that the archive did not simply fail to read.
        EXPECT_TRUE(r.error().message().starts_with("Refusing to extract")) << r.error().message();
        expect_old_app_untouched();
        EXPECT_FALSE(fs::exists(root / "evil"));
    }
}

TEST_F(InstallTest, AFailureAtEveryStepKeepsTheOldApp) {
    auto package = make_archive(new_app());
    for (auto exchange : {Exchange::WhenSupported, Exchange::Never}) {
        // MoveBack and Touch are missing here on purpose: a failed move back does not leave the
        // old application in place, and a failed touch does not fail the install. Both are tested
        // separately.
        for (auto failing : {InstallStep::CreateFolders, InstallStep::Extract,
                             InstallStep::MoveAside, InstallStep::MoveIntoPlace}) {
            SCOPED_TRACE(std::to_string(int(exchange)) + "/" + std::to_string(int(failing)));
            InstallOptions options;
            options.exchange = exchange;
            // The hook is asked before each step, and an error from it counts as that step
            // failing. Its message must reach the caller unchanged, which is how the test knows
            // that the intended step was the one that failed.
            options.before_step = [&](InstallStep s) -> UpdateResult<void> {
                if (s == failing)
                    return update_error(UpdateErrc::IoFailure, "injected");
                return {};
            };
            auto r = install_package(package_file(package), app, offered, options);
            // With an exchange, an error at MoveAside still stops the install, but MoveIntoPlace
            // is not reached, so this one combination succeeds and the old application has to be
            // laid out again.
            if (exchange == Exchange::WhenSupported && failing == InstallStep::MoveIntoPlace) {
                // The exchange moves both folders in one step; there is no later step to fail.
                ASSERT_TRUE(r);
                fs::remove_all(app);
                SetUp();
                continue;
            }
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), "injected");
            expect_old_app_untouched();
        }
    }
    // A failing touch is ignored.
    InstallOptions options;
    options.before_step = [](InstallStep s) -> UpdateResult<void> {
        if (s == InstallStep::Touch)
            return update_error(UpdateErrc::IoFailure, "injected");
        return {};
    };
    EXPECT_TRUE(install_package(package_file(package), app, offered, options));
}

// When the new folder cannot be moved in and the old one cannot be moved back either, the folder
// that holds the old application is the only copy left: it stays, and the error says where.
TEST_F(InstallTest, AnOldAppThatCannotGoBackIsKept) {
    InstallOptions options;
    // The old folder is set aside on its own only without the exchange, so this is the way to
    // reach a failed move back.
    options.exchange = Exchange::Never;
    options.before_step = [](InstallStep s) -> UpdateResult<void> {
        if (s == InstallStep::MoveIntoPlace || s == InstallStep::MoveBack)
            return update_error(UpdateErrc::IoFailure, "injected");
        return {};
    };
    auto r = install_package(package_file(make_archive(new_app())), app, offered, options);
    ASSERT_FALSE(r);
    const std::string kept_in =
        "injected; the previous version could not be put back and is kept in ";
    ASSERT_TRUE(r.error().message().starts_with(kept_in)) << r.error().message();
    // The path is everything after the fixed text, so the message must end with it; any words
    // added behind it would break the checks below.
    fs::path kept = r.error().message().substr(kept_in.size());
    EXPECT_EQ(kept.filename(), "current_app");
    // The kept copy lies at root/<temporary folder>/current_app, which makes the temporary folder
    // a sibling of the application.
    EXPECT_EQ(kept.parent_path().parent_path(), root.path());
    EXPECT_EQ(snapshot(kept), before_app);
}

TEST_F(InstallTest, DamagedPackagesKeepTheOldApp) {
    auto package = make_archive(new_app());
    // Half a package begins as a proper stream and then breaks off, so the failure can come after
    // extraction has begun, unlike the other two inputs, which are bad from the first byte.
    auto truncated =
        std::vector<std::uint8_t>(package.begin(), package.begin() + package.size() / 2);
    for (const auto& bytes :
         {truncated, bytes_of("not a gzip stream at all"), std::vector<std::uint8_t>()}) {
        SCOPED_TRACE(bytes.size());
        auto r = install_package(package_file(bytes), app, offered);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), UpdateErrc::IoFailure);
        expect_old_app_untouched();
    }
}

// The signature covers the package, not the version the manifest claims for it: an old signed
// package announced as newer must not be installed. Markers that name no version, or another
// version (build metadata included), are refused with the old application untouched.
TEST_F(InstallTest, OnlyThePackageOfTheOfferedVersionIsInstalled) {
    struct Row {
        const char* name;
        json marker;       // the marker entry's fields; null: no marker in the package
        std::string error; // empty: installed
    };
    const std::string other = "The package holds version ";
    const std::string unnamed = "The package does not name its version";
    // The version must be equal, not merely as new: 0.1.3 is refused like 0.1.0, and 0.1.2+b.1 is
    // refused although SemVer ordering ignores build metadata. The first word must be the
    // program's name. The link to /dev/zero would yield endless bytes if it were followed, so it
    // has to count as naming no version. The last row shows that a carriage return ends the
    // version and that the platform word may be absent.
    const std::vector<Row> rows = {
        {"older version", {{"data", "velto-desktop 0.1.0 linux-x86_64\n"}}, other + "0.1.0"},
        {"newer version", {{"data", "velto-desktop 0.1.3 linux-x86_64\n"}}, other + "0.1.3"},
        {"pre-release of it",
         {{"data", "velto-desktop 0.1.2-rc.1 linux-x86_64\n"}},
         other + "0.1.2-rc.1"},
        {"other build", {{"data", "velto-desktop 0.1.2+b.1 linux-x86_64\n"}}, other + "0.1.2+b.1"},
        {"old marker without a version", {{"data", "velto\n"}}, unnamed},
        {"empty marker", {{"data", ""}}, unnamed},
        {"another program", {{"data", "other-app 0.1.2 linux-x86_64\n"}}, unnamed},
        {"marker linked to a device", {{"type", "symlink"}, {"target", "/dev/zero"}}, unnamed},
        {"marker is a folder", {{"type", "dir"}}, unnamed},
        {"no marker", nullptr, unnamed},
        {"carriage return after the version", {{"data", "velto-desktop 0.1.2\r\n"}}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Built by hand because new_app already contains a marker, and each row needs its own or
        // none.
        json entries = json::array({
            {{"name", "pkg/"}, {"type", "dir"}},
            {{"name", "pkg/velto-desktop"}, {"data", "new program"}, {"mode", 0755}},
        });
        if (!row.marker.is_null()) {
            json marker = row.marker;
            marker["name"] = "pkg/.velto-app";
            entries.push_back(marker);
        }
        auto r = install_package(package_file(make_archive(entries)), app, offered);
        if (row.error.empty()) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(read_file(app / "velto-desktop"), "new program");
            fs::remove_all(app);
            SetUp();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), UpdateErrc::PackageVersionMismatch);
        // Only the start of the message is compared, so text may follow the version without
        // breaking the test.
        EXPECT_TRUE(r.error().message().starts_with(row.error)) << r.error().message();
        expect_old_app_untouched();
    }
}

TEST_F(InstallTest, PrivilegedScriptReplacesPathsWithAnyCharacters) {
    // The shell text run by the privileged helper, run here directly (as this user).
    for (std::string name : {"it's \"quoted\" \\ and $HOME `x`", "-starts-with-dash", "a\nb"}) {
        SCOPED_TRACE(name);
        fs::path target = root / name;
        write_file(target / "old", "old");
        write_file(root / "new-folder/new", "new");
        fs::create_directories(root / "backup");
        // After the script text, "sh" becomes $0, and the target, the new folder and the backup
        // folder become $1, $2 and $3. The paths are never pasted into the script, so quotes,
        // backticks, dollar signs and newlines in them are not parsed as shell code.
        int rc = run_command({"/bin/sh", "-c", privileged_move_script, "sh", target.native(),
                              (root / "new-folder").native(), (root / "backup").native()});
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(read_file(target / "new"), "new");
        EXPECT_FALSE(fs::exists(target / "old"));
        EXPECT_FALSE(fs::exists(root / "new-folder"));
        // The old application passes through the backup folder, which must exist beforehand; after
        // a successful move nothing of it may be left there.
        EXPECT_TRUE(fs::is_empty(root / "backup"));
        fs::remove_all(target);
        fs::remove_all(root / "backup");
    }
    // When the new folder cannot be moved in, the old one goes back.
    write_file(root / "target/old", "old");
    fs::create_directories(root / "backup");
    // root/missing is never created, so moving it in must fail. The script has to report that
    // through its exit code and still restore the old folder.
    int rc = run_command({"/bin/sh", "-c", privileged_move_script, "sh", (root / "target").native(),
                          (root / "missing").native(), (root / "backup").native()});
    EXPECT_NE(rc, 0);
    EXPECT_EQ(read_file(root / "target/old"), "old");
}

// Runs `body` as an unprivileged user (root ignores permissions); its error text, or "ok".
std::string as_unprivileged_user(const std::function<UpdateResult<void>()>& body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        std::string text = "setuid failed";
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. If either call fails, the text stays "setuid failed", which matches no
        // expected result.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            auto r = body();
            text = r ? "ok" : r.error().message();
        }
        (void)!write(pipe_fds[1], text.data(), text.size());
        // _exit ends the child without unwinding the stack or running exit handlers, so it neither
        // carries on with the test nor cleans up folders that the parent still uses.
        _exit(0);
    }
    // The read loop ends only when every write end is closed; with this copy open it would wait
    // forever.
    close(pipe_fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, n);
    close(pipe_fds[0]);
    // Waiting comes after reading: a child blocked on a full pipe would never exit if the parent
    // waited first.
    waitpid(pid, nullptr, 0);
    return text;
}

TEST_F(InstallTest, NonWritableFolderWithoutAWorkingHelperKeepsTheOldApp) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to a throwaway user";
    auto package = make_archive(new_app());
    write_file(root / "helpers/refusing-helper", "#!/bin/sh\nexit 126\n", fs::perms(0755));
    // This helper runs its arguments as the same user, so the move is really attempted and fails
    // for lack of rights, while the other one refuses before trying anything.
    write_file(root / "helpers/unprivileged-helper", "#!/bin/sh\nexec \"$@\"\n", fs::perms(0755));
    fs::create_directories(root / "tmp");
    ASSERT_EQ(chown((root / "tmp").c_str(), 65534, 65534), 0);
    struct Row {
        const char* name;
        std::string helper;
    };
    const Row rows[] = {
        {"no pkexec", "pkexec-that-is-not-installed"},
        {"prompt cancelled", (root / "helpers/refusing-helper").native()},
        {"helper without privileges", (root / "helpers/unprivileged-helper").native()},
    };
    // The application folder is never the user's; its parent is in one round, not in the other
    // (then the temporary folders go to TMPDIR).
    for (bool parent_writable : {true, false}) {
        ASSERT_EQ(chown(root.path().c_str(), parent_writable ? 65534 : 0, 0), 0);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (parent_writable ? "" : ", parent not writable"));
            std::string result = as_unprivileged_user([&] {
                // Set in the child only, so the parent's own TMPDIR stays as it was.
                setenv("TMPDIR", (root / "tmp").c_str(), 1);
                InstallOptions options;
                options.privileged_helper = row.helper;
                return install_package(package_file(package), app, offered, options);
            });
            EXPECT_EQ(result, move_into_place_failed);
            // These checks run in the parent, still as root, so permissions cannot hide leftovers.
            // The shared helper for old applications does not fit here because helpers and tmp
            // also live in the root.
            EXPECT_EQ(snapshot(app), before_app);
            EXPECT_EQ(snapshot(outside), before_outside);
            for (const auto& e : fs::directory_iterator(root.path()))
                EXPECT_TRUE(e.path() == app || e.path() == outside ||
                            e.path() == root / "helpers" || e.path() == root / "tmp")
                    << e.path();
            EXPECT_TRUE(fs::is_empty(root / "tmp"));
        }
    }
}

TEST(InstallPath, OnlyAMarkedApplicationFolderIsReplaced) {
    TempDir root;
    write_file(root / "Velto/velto-desktop", "x", fs::perms(0755));
    write_file(root / "Velto.app/Contents/MacOS/velto-desktop", "x", fs::perms(0755));
    write_file(root / "Velto.app/.velto-app", "");

    // Has to run before the marker is written below: the same executable path is first refused and
    // then accepted, so the marker alone makes the difference.
    auto unmarked = install_path_for(root / "Velto/velto-desktop");
    ASSERT_FALSE(unmarked);
    EXPECT_EQ(unmarked.error().message(), "Failed to determine updater package extract path.");
    EXPECT_FALSE(install_path_for("/velto-desktop-without-parent"));
    EXPECT_FALSE(install_path_for("/usr/bin/env"));

    write_file(root / "Velto/.velto-app", "");
    // The executable's own folder is returned here, but in the Velto.app layout it is the folder
    // three levels above the executable's file name. Both markers are empty, so their presence is
    // enough. value_or turns an error into an empty path, which fails the comparison without
    // reading a missing value.
    EXPECT_EQ(install_path_for(root / "Velto/velto-desktop").value_or(""), root / "Velto");
    EXPECT_EQ(install_path_for(root / "Velto.app/Contents/MacOS/velto-desktop").value_or(""),
              root / "Velto.app");
}

TEST(UpdaterBuild, RefusesWhatCannotWork) {
    TempDir root;
    // With a marked folder in place, the first two rows can fail only because of their endpoints.
    // The second row also shows that one http address is enough for refusal even when an https one
    // precedes it.
    write_file(root / "Velto/.velto-app", "");
    write_file(root / "Velto/velto-desktop", "x", fs::perms(0755));
    struct Row {
        const char* name;
        std::vector<std::string> endpoints;
        fs::path executable;
        const char* error;
    };
    const Row rows[] = {
        {"no endpoints",
         {},
         root / "Velto/velto-desktop",
         "Updater does not have any endpoints set."},
        {"plain http",
         {"https://a/x", "http://b/latest.json"},
         root / "Velto/velto-desktop",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {"unmarked folder",
         {"https://a/x"},
         root / "velto-desktop",
         "Failed to determine updater package extract path."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UpdaterConfig config;
        config.endpoints = row.endpoints;
        config.executable = row.executable;
        auto built = Updater::build(config);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().message(), row.error);
    }
}

} // namespace
} // namespace velto::update
