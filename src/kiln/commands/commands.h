#pragma once
// The window shell's own command sets, offered to pages through the command bridge:
// app, path, event, window, webview and resources. The image, menu and tray services are plugins
// (kiln/plugins/image, menu, tray).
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
#include <typeindex>
#include <typeinfo>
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
//
// A resource may belong to the document that made it (the id its relay made, and its window):
// only that document can reach it, and it is dropped when the document goes away, so a page that
// is no longer shown cannot keep native things alive. Each entry remembers its type: a rid of one
// kind never reads as another. Resources are destroyed outside the table's lock, so a destructor
// may use the table again.
class ResourceTable {
public:
    struct Owner {
        std::string document;
        std::string window_label;
    };
    // At most this many resources per document; the page is told when it has made too many.
    static constexpr std::size_t max_per_document = 16384;

    template<typename T> std::uint32_t add(std::shared_ptr<T> resource) {
        return add_erased(std::move(resource), typeid(T), {});
    }
    // 0 when the document already holds max_per_document resources.
    template<typename T> std::uint32_t add(std::shared_ptr<T> resource, Owner owner) {
        return add_erased(std::move(resource), typeid(T), std::move(owner));
    }
    // The resource when it exists, is of type T and, when it belongs to a document, that document
    // is `document` (nullptr otherwise).
    template<typename T> [[nodiscard]] std::shared_ptr<T> get(std::uint32_t rid) const {
        return std::static_pointer_cast<T>(get_erased(rid, typeid(T), nullptr));
    }
    template<typename T>
    [[nodiscard]] std::shared_ptr<T> get(std::uint32_t rid, const std::string& document) const {
        return std::static_pointer_cast<T>(get_erased(rid, typeid(T), &document));
    }
    // False when no resource has that id (or it belongs to another document).
    bool close(std::uint32_t rid);
    bool close(std::uint32_t rid, const std::string& document);
    // Everything the document made goes.
    void drop_document(const std::string& document);
    // Everything any other document of that window made goes: `document` is now shown at the top.
    void drop_window_except(const std::string& window_label, const std::string& document);
    [[nodiscard]] std::size_t count(const std::string& document) const;

private:
    struct Entry {
        std::shared_ptr<void> resource;
        std::type_index type;
        Owner owner;
    };
    std::uint32_t add_erased(std::shared_ptr<void> resource, std::type_index type, Owner owner);
    [[nodiscard]] std::shared_ptr<void> get_erased(std::uint32_t rid, std::type_index type,
                                                   const std::string* document) const;
    using Entries = std::map<std::uint32_t, Entry>;
    template<typename Pred> void drop_if(Pred pred);
    Entries::iterator erase_locked(Entries::iterator it);
    mutable std::mutex m_mutex;
    Entries m_resources;
    std::map<std::string, std::size_t> m_held; // per document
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
