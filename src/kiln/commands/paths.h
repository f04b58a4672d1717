#pragma once
// The rules behind the `path` command set: POSIX path arithmetic and the folders of the XDG base
// directories. Pure; any thread.

#include "base/error.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::kiln::commands {

// POSIX path rules in the manner of the page-side `path` helpers of web developers' tools:
// normalize("a//b/../c/") == "a/c/", dirname("/a/b") == "/a", extname("x.tar.gz") == ".gz".
std::string path_normalize(std::string_view path);
std::string path_join(const std::vector<std::string>& parts);
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string path_dirname(std::string_view path);
std::string path_basename(std::string_view path, std::string_view ext = {});
std::string path_extname(std::string_view path);

// The XDG base folders (and the user folders of user-dirs.dirs) for a directory name of the page
// interface ("home", "appData", "download", ...); `getenv` is injectable for tests.
using Getenv = std::function<std::optional<std::string>(const char*)>;
Result<std::string> base_directory(std::string_view directory, const std::string& identifier,
                                   const Getenv& getenv);

} // namespace velto::kiln::commands
