#pragma once
// Answers to the pages' permission requests (location, camera, microphone, notifications,
// clipboard read, pointer lock, ...), one per origin and kind, kept in a small JSON file in the
// application's data folder and reused across restarts. Only origins of the access scope's
// remote patterns are ever asked (may_ask): every other origin is denied without a prompt, and
// nothing about it is stored.
//
// The file is outside input: read bounded in size and depth; a corrupt file, and any entry whose
// origin is not a plain web origin or whose kind is unknown, are ignored. Store is a plain value,
// not shared between threads; the file functions do blocking I/O.

#include "base/error.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::kiln {
class AccessPolicy;
}

namespace velto::kiln::permissions {

enum class Kind {
    Geolocation,
    Notifications,
    Camera,
    Microphone,
    CameraAndMicrophone,
    DisplayCapture,
    ClipboardRead,
    PointerLock,
    StorageAccess,
    MediaKeySystem,
    DeviceInfo,
};

enum class Answer { Allow, Deny };

// The name a kind has in the file ("geolocation", "camera+microphone", ...).
[[nodiscard]] std::string_view kind_name(Kind kind);
[[nodiscard]] std::optional<Kind> kind_from_name(std::string_view name);

// True for the serialisation of an http(s) origin ("https://host" or "https://host:port") that
// one of the policy's permission patterns admits.
[[nodiscard]] bool may_ask(const AccessPolicy& policy, std::string_view origin);

// The origin as a web origin serialises it, or nullopt when `text` is not exactly that (an
// opaque origin, a path, another scheme).
[[nodiscard]] std::optional<std::string> canonical_origin(std::string_view text);

inline constexpr std::size_t max_file_bytes = 64 * 1024;
inline constexpr std::size_t max_origins = 64;
inline constexpr std::string_view file_name = "permissions.json";

class Store {
public:
    [[nodiscard]] static Store parse(std::string_view text);
    [[nodiscard]] std::string serialize() const;

    [[nodiscard]] std::optional<Answer> find(std::string_view origin, Kind kind) const;
    // False when the origin is not a canonical web origin, or when the store already holds
    // max_origins other origins (the answer then holds for this session only).
    bool remember(std::string_view origin, Kind kind, Answer answer);
    void forget_all() { m_answers.clear(); }
    // The origins that gave `answer` for `kind`, in byte order.
    [[nodiscard]] std::vector<std::string> origins(Kind kind, Answer answer) const;
    [[nodiscard]] bool empty() const { return m_answers.empty(); }

private:
    std::map<std::string, std::map<Kind, Answer>, std::less<>> m_answers;
};

// The store in `folder`; an empty store when the file is missing, unreadable or corrupt.
[[nodiscard]] Store read_file(const std::string& folder);
Result<void> write_file(const std::string& folder, const Store& store);

} // namespace velto::kiln::permissions
