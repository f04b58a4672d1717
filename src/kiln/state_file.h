#pragma once
// Small files of the application's own state in its data folder (remembered windows, answers to
// permission requests). They are outside input all the same: another program, a full disk or a
// crash may have left anything there, so they are read with a size bound, and written whole to a
// temporary file that is then renamed over the old one, so a reader sees the old file or the new
// one, never half of one. Blocking I/O; any thread.

#include "base/error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

struct LabelledLimits {
    std::size_t max_bytes;
    std::size_t max_entries;
    std::size_t max_label;
};

// Reads a `{"windows": {label: value}}` file, handing each entry whose label is not empty and no
// longer than `max_label` to `keep`, which answers whether it kept it; stops once `max_entries`
// were kept. Anything else in the file, or a file that is not such an object, yields nothing (a
// broken file is as good as none). `what` names the file in the log.
void for_each_labelled_entry(
    std::string_view text, std::string_view what, const LabelledLimits& limits,
    const std::function<bool(const std::string& label, const nlohmann::json& value)>& keep);

} // namespace velto::kiln::state_file
