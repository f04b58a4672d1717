/*
 * Keeps the user's allow and deny answers per origin and permission kind, and converts them to and
 * from the JSON state file. read_file() and parse() rebuild a Store entry by entry through
 * remember(), the same path new answers take, so the origin check and the size limit hold for
 * both. serialize() and write_file() go the other way, with the whole store written each time.
 */
#include "kiln/permission_store.h"

#include "base/json.h"
#include "kiln/access_policy.h"
#include "kiln/state_file.h"
#include "url/url.h"

#include <array>
#include <utility>

namespace velto::kiln::permissions {

namespace {

// These names are the keys in the state file, and both lookups below read this one table. Changing
// a name makes parse() skip the answers stored under the old one.
constexpr std::array<std::pair<Kind, std::string_view>, 11> kind_names = {{
    {Kind::Geolocation, "geolocation"},
    {Kind::Notifications, "notifications"},
    {Kind::Camera, "camera"},
    {Kind::Microphone, "microphone"},
    {Kind::CameraAndMicrophone, "camera+microphone"},
    {Kind::DisplayCapture, "display-capture"},
    {Kind::ClipboardRead, "clipboard-read"},
    {Kind::PointerLock, "pointer-lock"},
    {Kind::StorageAccess, "storage-access"},
    {Kind::MediaKeySystem, "media-key-system"},
    {Kind::DeviceInfo, "device-info"},
}};

constexpr std::size_t max_origin_length = 300;

} // namespace

std::string_view kind_name(Kind kind) {
    for (const auto& [k, name] : kind_names) {
        if (k == kind)
            return name;
    }
    return {};
}

std::optional<Kind> kind_from_name(std::string_view name) {
    for (const auto& [k, n] : kind_names) {
        if (n == name)
            return k;
    }
    return std::nullopt;
}

// Accepts just text that is already its own serialized origin. A trailing slash, a path, an
// upper-case host or a spelled-out default port makes the comparison fail, so one origin cannot be
// stored under two spellings.
std::optional<std::string> canonical_origin(std::string_view text) {
    if (text.empty() || text.size() > max_origin_length)
        return std::nullopt;
    auto parsed = url::URL::parse(text);
    if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http"))
        return std::nullopt;
    std::string origin = parsed->origin();
    if (origin != text)
        return std::nullopt;
    return origin;
}

bool may_ask(const AccessPolicy& policy, std::string_view origin) {
    auto canonical = canonical_origin(origin);
    if (!canonical)
        return false;
    // A pattern admits the origin when it admits the origin's root page: the patterns of the
    // access scope are whole origins with a wildcard path.
    return policy.may_ask_permission(*canonical + "/");
}

// Damage costs as little as possible: text that is not the expected JSON gives an empty store,
// while an unknown kind, a value other than "allow" or "deny", or a bad origin loses just that
// entry.
Store Store::parse(std::string_view text) {
    Store store;
    auto json = read_json(text, {max_file_bytes, 4}, "the permission answers");
    if (!json || !json->is_object())
        return store;
    auto origins = json->find("origins");
    if (origins == json->end() || !origins->is_object())
        return store;
    for (const auto& [origin, kinds] : origins->items()) {
        if (!kinds.is_object())
            continue;
        for (const auto& [name, answer] : kinds.items()) {
            auto kind = kind_from_name(name);
            if (!kind || !answer.is_string())
                continue;
            const auto& value = answer.get_ref<const std::string&>();
            if (value == "allow")
                store.remember(origin, *kind, Answer::Allow);
            else if (value == "deny")
                store.remember(origin, *kind, Answer::Deny);
        }
    }
    return store;
}

std::string Store::serialize() const {
    nlohmann::json origins = nlohmann::json::object();
    for (const auto& [origin, kinds] : m_answers) {
        nlohmann::json answers = nlohmann::json::object();
        for (const auto& [kind, answer] : kinds)
            answers[std::string(kind_name(kind))] = answer == Answer::Allow ? "allow" : "deny";
        origins[origin] = std::move(answers);
    }
    return nlohmann::json{{"version", 1}, {"origins", std::move(origins)}}.dump(1) + "\n";
}

// The origin is looked up as given, while remember() files answers under canonical text, so
// another spelling finds nothing. nullopt means no answer is stored, which is not the same as
// Deny.
std::optional<Answer> Store::find(std::string_view origin, Kind kind) const {
    auto it = m_answers.find(origin);
    if (it == m_answers.end())
        return std::nullopt;
    auto answer = it->second.find(kind);
    if (answer == it->second.end())
        return std::nullopt;
    return answer->second;
}

bool Store::remember(std::string_view origin, Kind kind, Answer answer) {
    auto canonical = canonical_origin(origin);
    if (!canonical)
        return false;
    auto it = m_answers.find(*canonical);
    if (it == m_answers.end()) {
        // The limit stops new origins only. A full store still takes further kinds and changed
        // answers for an origin it knows; false tells the caller that nothing was stored.
        if (m_answers.size() >= max_origins)
            return false;
        it = m_answers.emplace(*canonical, std::map<Kind, Answer>{}).first;
    }
    it->second[kind] = answer;
    return true;
}

std::vector<std::string> Store::origins(Kind kind, Answer answer) const {
    std::vector<std::string> out;
    for (const auto& [origin, kinds] : m_answers) {
        auto it = kinds.find(kind);
        if (it != kinds.end() && it->second == answer)
            out.push_back(origin);
    }
    return out;
}

Store read_file(const std::string& folder) {
    auto text = state_file::read(folder + "/" + std::string(file_name), max_file_bytes);
    // A file that cannot be read gives an empty store, and the caller cannot tell this from having
    // no answers.
    if (!text)
        return {};
    return Store::parse(*text);
}

Result<void> write_file(const std::string& folder, const Store& store) {
    return state_file::replace(folder, std::string(file_name), store.serialize());
}

} // namespace velto::kiln::permissions
