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

#include "update_service/errors.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace velto::update {

enum class InstallStep { CreateFolders, Extract, MoveAside, MoveIntoPlace, Touch };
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

// `package` must be the exact bytes whose signature was verified.
UpdateResult<void> install_package(std::span<const std::uint8_t> package,
                                   const std::filesystem::path& install_path,
                                   const InstallOptions& options = {});

} // namespace velto::update
