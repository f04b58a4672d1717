#pragma once
// The window shell's own command sets, offered to pages through the command bridge:
// app, path, event, window, webview and resources, plus menu, tray and image, which are granted
// but answer that they are not available yet (a later change builds them).
//
// Each set is a Plugin record with a name and commands only. Handlers run on the main thread and
// answer at once; arguments and results are JSON in camel case.

#include "kiln/plugin.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::kiln::bridge {
class Hub;
}

namespace velto::kiln::commands {

[[nodiscard]] std::vector<Plugin> shell_command_sets(std::shared_ptr<bridge::Hub> hub);

// The version of the window shell itself, as `plugin:app|kiln_version` answers it.
inline constexpr const char* kiln_version = "0.1.0";

// Handles that commands give to pages ("rid"), closed by `plugin:resources|close`. Lives in the
// application's state (AppHandle::state<ResourceTable>()); thread-safe.
class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<void> resource);
    template<typename T> [[nodiscard]] std::shared_ptr<T> get(std::uint32_t rid) const {
        return std::static_pointer_cast<T>(get_erased(rid));
    }
    // False when no resource has that id.
    bool close(std::uint32_t rid);

private:
    [[nodiscard]] std::shared_ptr<void> get_erased(std::uint32_t rid) const;
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, std::shared_ptr<void>> m_resources;
    std::uint32_t m_next = 1;
};

// ---- pure helpers, exposed for tests --------------------------------------------------------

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

// Event names pages may use: letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

} // namespace velto::kiln::commands
