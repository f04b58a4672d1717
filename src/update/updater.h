#pragma once
// The update service: asks the update endpoints whether a newer version is published, and
// downloads, verifies and installs the package it names.
//
// An Updater is built from a configuration (Updater::build) and holds no state between checks;
// every request builds its own HTTP client. All operations block and belong on a worker thread.
// An UpdateOffer and a VerifiedPackage are plain values that may move between threads.

#include "update/errors.h"
#include "update/http.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/semver.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto::update {

// Who this build is, as the manifest's platform keys name it. On Linux the operating system is
// "linux" and the installer kind "app" (a self-contained application folder); the macOS build
// says "darwin".
struct MachineIdentity {
    std::string os;
    std::string arch;
    std::string installer;

    static MachineIdentity current();
    // "{os}-{arch}-{installer}", then "{os}-{arch}".
    [[nodiscard]] std::vector<std::string> platform_keys() const;
};

// A predicate (current version, manifest) → offer or not, replacing the newer-than rule.
using VersionRule = std::function<bool(const SemVer& current, const Manifest& manifest)>;

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key; // base64 of the minisign public key file
    SemVer current_version;
    RequestSettings request;
    std::optional<std::string> target; // replaces the platform key search
    VersionRule version_rule;
    // Empty: the running executable. The install path is derived from it.
    std::filesystem::path executable;
    MachineIdentity machine = MachineIdentity::current();
    InstallOptions install;
};

struct UpdateOffer {
    std::string current_version;
    SemVer version;
    std::optional<DateTime> date;
    std::optional<std::string> notes;
    nlohmann::json raw_json;
    std::string target;
    std::string download_url;
    std::string signature;
    RequestSettings request;
    std::filesystem::path install_path;
    std::string public_key;
    InstallOptions install;
};

// The downloaded package, available only once its signature verified: an anonymous file (see
// PackageFile), never the bytes in memory. Cheap to copy (shared); the file goes with the last
// copy.
class VerifiedPackage {
public:
    [[nodiscard]] const PackageFile& file() const { return *m_file; }
    [[nodiscard]] std::uint64_t size() const { return m_file->size(); }

private:
    friend UpdateResult<VerifiedPackage> verify_package(PackageFile, std::string_view,
                                                        std::string_view);
    explicit VerifiedPackage(std::shared_ptr<const PackageFile> f) : m_file(std::move(f)) {}
    std::shared_ptr<const PackageFile> m_file;
};

// Verifies the package written to `file` (a pre-hashed signature from the digest taken while it
// was written; a legacy one reads the file through a mapping) and, on success, wraps it; the only
// way to make a VerifiedPackage.
UpdateResult<VerifiedPackage> verify_package(PackageFile file, std::string_view signature_base64,
                                             std::string_view public_key_base64);

// Where download() puts the package: the install path's parent, so that the package stays on the
// installation's file system rather than in a memory-backed /tmp; the system's temporary folder
// when that is not writable or there is no install path.
std::filesystem::path package_folder(const std::filesystem::path& install_path);

using ChunkHandler = std::function<void(size_t chunk_length, std::optional<std::uint64_t> total)>;
using FinishedHandler = std::function<void()>;

class Updater {
public:
    // NoUpdateEndpoints, InsecureEndpoint (an endpoint that is not https), InstallPathUnknown.
    static UpdateResult<Updater> build(UpdaterConfig config);

    // An offer, std::nullopt when there is no update, or the error that ended the check.
    [[nodiscard]] UpdateResult<std::optional<UpdateOffer>> check() const;

    [[nodiscard]] const std::filesystem::path& install_path() const { return m_install_path; }
    [[nodiscard]] const UpdaterConfig& config() const { return m_config; }

private:
    Updater(UpdaterConfig c, std::filesystem::path p)
        : m_config(std::move(c)), m_install_path(std::move(p)) {}
    UpdaterConfig m_config;
    std::filesystem::path m_install_path;
};

// The checks of the configured endpoints, without building an Updater (InsecureEndpoint).
UpdateResult<void> check_endpoints(const std::vector<std::string>& endpoints);

// The endpoint URL with its placeholders filled in (BadUrl when the result is no URL).
UpdateResult<std::string> endpoint_url(std::string_view endpoint, const SemVer& current,
                                       std::string_view target, const MachineIdentity& machine);

// The install path for an executable: its folder, or the bundle around "Contents/MacOS";
// InstallPathUnknown without a parent or (on Linux) without the application folder marker.
UpdateResult<std::filesystem::path> install_path_for(const std::filesystem::path& executable);

// Is the manifest offered to a client running `current`? The rule when no override is set.
bool is_newer(const SemVer& current, const Manifest& manifest);

// The decision that ends a check: the package for this machine (chosen even when the manifest is
// not newer, so that a manifest without this machine, or with a package URL that is not https
// (InsecurePackageUrl), always fails), or std::nullopt when the manifest is not offered under
// `rule` (is_newer when empty).
UpdateResult<std::optional<PlatformEntry>> decide(const Manifest& manifest, const SemVer& current,
                                                  const std::optional<std::string>& target,
                                                  const std::vector<std::string>& platform_keys,
                                                  const VersionRule& rule);

// Download (a URL that is not https: InsecurePackageUrl; status outside 200-299: DownloadFailed),
// then verify. The body streams into a
// PackageFile and is hashed on the way, so memory does not grow with the package. on_chunk for
// every piece, on_finished once after the last; either may be empty.
UpdateResult<VerifiedPackage> download(const UpdateOffer& offer, const ChunkHandler& on_chunk,
                                       const FinishedHandler& on_finished);

UpdateResult<void> install(const UpdateOffer& offer, const VerifiedPackage& package);

UpdateResult<void> download_and_install(const UpdateOffer& offer, const ChunkHandler& on_chunk,
                                        const FinishedHandler& on_finished);

} // namespace velto::update
