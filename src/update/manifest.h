#pragma once
// The update manifest: the JSON object an update endpoint serves. Reading it checks its shape
// member by member, in document order, and reports the first defect as "{message} at line {L}
// column {C}", the position being where a streaming JSON reader stands when it notices the defect
// (after a scalar value, before an object or array, after a duplicate key, after the object for
// a member that is missing or inconsistent).

#include "update/errors.h"
#include "update/rfc3339.h"
#include "update/semver.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::update {

struct PlatformEntry {
    std::string url;
    std::string signature;
    bool operator==(const PlatformEntry&) const = default;
};

struct Manifest {
    SemVer version; // every leading "v" removed
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Platform key → entry, in document order; a repeated key keeps its last entry.
    std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
    std::optional<std::string> url;       // flat form
    std::optional<std::string> signature; // flat form
    nlohmann::json raw;                   // the whole manifest as received

    [[nodiscard]] const PlatformEntry* platform(std::string_view key) const;
};

// Bounds of a manifest body, far above what a real one needs (a few KiB, three levels): the
// check stops reading a body at this size, and the parser refuses deeper nesting before it builds
// anything.
inline constexpr size_t max_manifest_bytes = 256 * 1024;
inline constexpr size_t max_manifest_depth = 32;

// Step one: the body must be JSON at all, within the bounds above (HttpFailure otherwise, as the
// HTTP client reports a body it cannot decode). Never throws, whatever the body holds.
UpdateResult<nlohmann::json> parse_json_body(std::string_view body);

// Step two: the JSON text read as a manifest (BadManifest otherwise). `json` is the body parsed by
// parse_json_body and becomes Manifest::raw.
UpdateResult<Manifest> read_manifest(std::string_view body, nlohmann::json json);

// The package for this machine: the flat url/signature, the entry under `target_override`
// (PlatformMissing), or the first of `platform_keys` present (PlatformsMissing).
UpdateResult<PlatformEntry> choose_package(const Manifest& manifest,
                                           const std::optional<std::string>& target_override,
                                           const std::vector<std::string>& platform_keys);

} // namespace velto::update
