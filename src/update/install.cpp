#include "update/install.h"

#include "update/extract.h"

#include "base/unique_fd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace velto::update {

namespace fs = std::filesystem;

namespace {

// Removes the temporary folders on every way out of an installation, except one that was kept
// because it holds the only copy of the old application.
class TempFolders {
public:
    TempFolders() = default;
    TempFolders(const TempFolders&) = delete;
    TempFolders& operator=(const TempFolders&) = delete;
    ~TempFolders() {
        for (const auto& p : m_paths) {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    }
    void add(fs::path p) { m_paths.push_back(std::move(p)); }
    void keep(const fs::path& p) { std::erase(m_paths, p); }

private:
    std::vector<fs::path> m_paths;
};

UpdateResult<fs::path> make_temp_folder(const fs::path& parent, std::string_view role) {
    std::string pattern =
        (parent / (std::string(install_temp_prefix) + std::string(role) + "-XXXXXX")).native();
    if (!::mkdtemp(pattern.data()))
        return std::unexpected(io_error("create temporary folder in " + parent.native(), errno));
    return fs::path(pattern);
}

// Waits for a child started by posix_spawn; its exit status, or -1.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Failures are reported by the exit status alone: nothing reaches our standard streams.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int rename_exchange(const fs::path& a, const fs::path& b) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return 0;
    return errno;
#else
    (void)a;
    (void)b;
    return ENOSYS;
#endif
}

bool is_permission_error(int code) {
    return code == EACCES || code == EPERM;
}

// The paths reach the shell as positional parameters of a fixed script, never as script text.
// The new folder takes the owner of the old one first, so that a folder the user could not change
// before does not become the user's; then the old folder is moved aside, the new one moved in,
// and the old one moved back if that fails.
} // namespace

const char privileged_move_script[] =
    "chown -R --reference=\"$1\" -- \"$2\" || exit 1\n"
    "mv -T -- \"$1\" \"$3/current_app\" || exit 1\n"
    "if mv -T -- \"$2\" \"$1\"; then rm -rf -- \"$3/current_app\"; exit 0; fi\n"
    "rm -rf -- \"$1\"\n"
    "mv -T -- \"$3/current_app\" \"$1\"\n"
    "exit 1\n";

namespace {

UpdateResult<void> privileged_move(const InstallOptions& options, const fs::path& install_path,
                                   const fs::path& extracted, const fs::path& backup) {
    int status = run({options.privileged_helper, "/bin/sh", "-c", privileged_move_script, "sh",
                      install_path.native(), extracted.native(), backup.native()});
    if (status != 0)
        return update_error(UpdateErrc::IoFailure, move_into_place_failed, EACCES);
    return {};
}

UpdateResult<void> step(const InstallOptions& options, InstallStep s) {
    if (options.before_step)
        return options.before_step(s);
    return {};
}

} // namespace

std::optional<SemVer> app_folder_version(const fs::path& folder) {
    // The marker of a package comes from outside: a link, a device or a huge file must not be
    // followed or read whole.
    UniqueFd fd(::open((folder / app_folder_marker).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    char buffer[256];
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0)
        return std::nullopt;
    std::string_view line(buffer, static_cast<size_t>(n));
    line = line.substr(0, line.find('\n'));
    constexpr std::string_view program = "velto-desktop ";
    if (!line.starts_with(program))
        return std::nullopt;
    line.remove_prefix(program.size());
    auto version = SemVer::parse(line.substr(0, line.find_first_of(" \t\r")));
    if (!version)
        return std::nullopt;
    return *version;
}

UpdateResult<void> install_package(const PackageFile& package, const fs::path& install_path,
                                   const SemVer& version, const InstallOptions& options) {
    TempFolders temp;
    if (auto r = step(options, InstallStep::CreateFolders); !r)
        return r;

    // Beside the install path a rename can succeed; elsewhere it is bound to cross file systems.
    // Only when this user may not create anything there do the folders go to the temporary
    // folder, and then only the privileged helper (which copies across file systems) can move.
    fs::path parent = install_path.parent_path();
    bool beside = true;
    auto backup = make_temp_folder(parent, "backup");
    if (!backup &&
        (is_permission_error(backup.error().os_error()) || backup.error().os_error() == EROFS)) {
        beside = false;
        std::error_code ec;
        parent = fs::temp_directory_path(ec);
        if (ec)
            parent = "/tmp";
        backup = make_temp_folder(parent, "backup");
    }
    const fs::path backup_folder = VELTO_TRY(std::move(backup));
    temp.add(backup_folder);
    auto extracted = VELTO_TRY(make_temp_folder(parent, "new"));
    temp.add(extracted);

    if (auto r = step(options, InstallStep::Extract); !r)
        return r;
    if (auto r = extract_package(package, extracted); !r)
        return r;
    auto found = app_folder_version(extracted);
    if (!found)
        return update_error(UpdateErrc::PackageVersionMismatch,
                            "The package does not name its version; the offered version is " +
                                version.to_string());
    if (*found != version)
        return update_error(UpdateErrc::PackageVersionMismatch,
                            "The package holds version " + found->to_string() +
                                ", not the offered version " + version.to_string());
    // The new folder gets the old one's permission bits: mkdtemp made it private.
    struct stat old_st {};
    if (::stat(install_path.c_str(), &old_st) == 0)
        (void)::chmod(extracted.c_str(), old_st.st_mode & 0777);

    if (auto r = step(options, InstallStep::MoveAside); !r)
        return r;
    bool installed = false;
    // A folder this user may not change is replaced by the privileged helper even where a rename
    // in a writable parent would succeed: the old files could not be removed afterwards, and the
    // new ones must not become this user's.
    bool privileged = !beside || ::access(install_path.c_str(), W_OK) != 0;
    if (!privileged && options.exchange == Exchange::WhenSupported) {
        int code = rename_exchange(extracted, install_path);
        if (code == 0)
            installed = true; // the old application now sits in the extraction folder
        else if (is_permission_error(code))
            privileged = true;
        else if (code != EINVAL && code != ENOSYS && code != ENOTSUP)
            return std::unexpected(io_error("replace " + install_path.native(), code));
    }
    if (!installed && !privileged) {
        fs::path aside = backup_folder / "current_app";
        if (::rename(install_path.c_str(), aside.c_str()) != 0) {
            int code = errno;
            if (!is_permission_error(code))
                return std::unexpected(io_error("move " + install_path.native() + " aside", code));
            privileged = true;
        } else {
            UpdateResult<void> moved = step(options, InstallStep::MoveIntoPlace);
            if (moved) {
                std::error_code ec;
                fs::remove_all(install_path, ec);
                if (::rename(extracted.c_str(), install_path.c_str()) != 0)
                    moved = std::unexpected(
                        io_error("move the new app to " + install_path.native(), errno));
            }
            if (!moved) {
                // Put the old application back where it was.
                std::error_code ec;
                fs::remove_all(install_path, ec);
                UpdateResult<void> back = step(options, InstallStep::MoveBack);
                if (back && ::rename(aside.c_str(), install_path.c_str()) != 0)
                    back = std::unexpected(io_error("move back", errno));
                if (!back) {
                    // The backup folder now holds the only copy of the old application.
                    temp.keep(backup_folder);
                    return update_error(UpdateErrc::IoFailure,
                                        moved.error().message() +
                                            "; the previous version could not be put back and "
                                            "is kept in " +
                                            aside.native(),
                                        moved.error().os_error());
                }
                return moved;
            }
            installed = true;
        }
    }
    if (!installed) {
        if (auto r = step(options, InstallStep::MoveIntoPlace); !r)
            return r;
        if (auto r = privileged_move(options, install_path, extracted, backup_folder); !r) {
            // The helper moves the old application back when it can; if it could not, the backup
            // folder holds the only copy.
            std::error_code ec;
            if (fs::exists(fs::symlink_status(backup_folder / "current_app", ec)))
                temp.keep(backup_folder);
            return r;
        }
    }

    // Tells file managers and desktop caches that the folder changed; the outcome does not matter.
    if (step(options, InstallStep::Touch))
        (void)run({"touch", install_path.native()});
    return {};
}

} // namespace velto::update
