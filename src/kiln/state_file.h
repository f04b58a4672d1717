#pragma once
// Small files of the application's own state in its data folder (remembered windows, answers to
// permission requests). They are outside input all the same: another program, a full disk or a
// crash may have left anything there, so they are read with a size bound, and written whole to a
// temporary file that is then renamed over the old one, so a reader sees the old file or the new
// one, never half of one. Blocking I/O; any thread.

#include "base/error.h"

#include <cstddef>
#include <optional>
#include <string>

namespace velto::kiln::state_file {

// The file's bytes; nullopt when it is missing, unreadable, not a regular file, or larger than
// `max_bytes` (read no further than that).
[[nodiscard]] std::optional<std::string> read(const std::string& path, std::size_t max_bytes);

// Writes `text` as `folder`/`name`, creating `folder` (and its parents, mode 0700) first.
Result<void> replace(const std::string& folder, const std::string& name, const std::string& text);

// Makes `folder` a folder only its owner can enter, as browsers keep their profiles: created
// 0700 when missing (its parents with the usual modes), tightened to 0700 when it is ours and
// group or others may reach it. Everything later created inside is then out of others' reach
// whatever the umask. A link, something that is not a folder, or a folder of another user is an
// error and is left alone.
Result<void> private_folder(const std::string& folder);

} // namespace velto::kiln::state_file
