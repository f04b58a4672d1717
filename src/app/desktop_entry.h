#pragma once
// The desktop entry of an application folder. The folder is unpacked wherever the user likes, so
// the entry it carries names the program and its icon by name only; `velto-desktop
// --install-desktop-entry` writes it into the user's applications folder with the folder's own
// absolute paths, so that the desktop's launcher and the velto: handler start the program from
// where it is. The updater replaces the folder at the same path, so the entry stays right.
//
// Used by the launcher (src/main.cpp), which links no user-interface library.

#include "base/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::app {

// The folder's entry is a small file; anything larger is not one of ours.
inline constexpr std::size_t max_desktop_entry_size = 64 * 1024;

// `path` as one argument of an Exec= value, the way desktops split and unescape that key: quoted
// when it holds a reserved character, '%' doubled, then escaped as a string value.
[[nodiscard]] std::string exec_argument(std::string_view path);

// The folder's entry with every Exec= starting `executable` (its arguments kept) and Icon= naming
// the file `icon`. Fails for a path that is not absolute or holds a control character (an entry
// cannot carry one), and for an entry with no Exec= line.
[[nodiscard]] Result<std::string>
entry_for_folder(std::string_view entry, std::string_view executable, std::string_view icon);

struct InstalledEntry {
    std::string path;              // the entry written
    bool database_updated = false; // update-desktop-database ran on its folder
};

// Reads `<identifier>.desktop` beside `executable` (an absolute path), writes the entry for
// that folder to $XDG_DATA_HOME/applications/<identifier>.desktop (~/.local/share without the
// variable) and refreshes that folder's desktop database, through which GIO finds the velto:
// handler, when update-desktop-database is installed. The icon is the folder's icons/velto.png.
[[nodiscard]] Result<InstalledEntry> install_folder_desktop_entry(const std::string& executable,
                                                                  std::string_view identifier);

} // namespace velto::app
