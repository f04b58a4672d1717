#pragma once
// Replacing the installed application folder with the contents of a verified package.
//
// Two uniquely named folders are made beside the install path, on its file system, so that the
// swap is a rename: one receives the new application, one holds the old while it is moved aside.
// Where the platform can exchange two paths atomically (renameat2 with RENAME_EXCHANGE) the old
// and new folders trade places in one step, so no crash can leave the install path empty;
// otherwise the old folder is moved aside, the new one moved in, and the old one moved back if
// that fails. When the folder may not be changed by this user the move is done by a privileged
// helper (pkexec), which asks for the administrator's password once. The old application is never
// lost, and neither temporary folder survives the installation, whatever its outcome.
//
// Runs on the calling thread (a worker: it blocks while the administrator prompt is open).

#include "update/errors.h"
#include "update/package_file.h"
#include "update/semver.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace velto::update {

// Marks a folder as an installed application that an update may replace. Written by the
// packaging step; a folder without it (a development build, /usr/bin) is never replaced. Its first
// line names the program, its version and its platform: "velto-desktop 0.1.2 linux-x86_64".
// Markers of older packages ("velto", or nothing at all) still mark a folder but name no version.
inline constexpr char app_folder_marker[] = ".velto-app";

// The version that the marker in `folder` names; std::nullopt when the marker is missing, is not a
// regular file, or names none.
std::optional<SemVer> app_folder_version(const std::filesystem::path& folder);

enum class InstallStep { CreateFolders, Extract, MoveAside, MoveIntoPlace, MoveBack, Touch };
enum class Exchange { WhenSupported, Never };

struct InstallOptions {
    Exchange exchange = Exchange::WhenSupported;
    // The privileged helper, looked up in PATH when it has no slash.
    std::string privileged_helper = "pkexec";
    // Tests make a step fail by returning an error for it; called before each step.
    std::function<UpdateResult<void>(InstallStep)> before_step;
};

// Prefix of the two temporary folders (followed by "backup-" or "new-" and six characters).
inline constexpr char install_temp_prefix[] = ".velto-update-";

inline constexpr char move_into_place_failed[] = "Failed to move the new app into place";

// The shell text that the privileged helper runs as `sh -c TEXT sh INSTALL_PATH NEW_FOLDER
// BACKUP_FOLDER`; the paths are positional parameters, never part of the text.
extern const char privileged_move_script[];

// `package` must hold the exact bytes whose signature was verified. The signature does not cover
// the version a manifest announces, so the unpacked folder's marker must name exactly `version`
// (PackageVersionMismatch otherwise, before anything is moved): an older signed package cannot be
// passed off as newer.
UpdateResult<void> install_package(const PackageFile& package,
                                   const std::filesystem::path& install_path, const SemVer& version,
                                   const InstallOptions& options = {});

} // namespace velto::update
