/*
 * Finds out whether an update is offered, downloads its package and passes it to the installer.
 * Updater::build validates the endpoints and settles the install path; check asks the endpoints in
 * turn, and decide judges the manifest it got. The resulting UpdateOffer carries what download and
 * install need, so they work without the Updater. download streams into a PackageFile and returns
 * a VerifiedPackage once the signature has been accepted, and install takes that type. The HTTP
 * handlers report through local variables of their caller, which are examined after http_get
 * returns.
 */
#include "update/updater.h"

#include "update/minisign.h"

#include "base/process.h"
#include "url/url.h"

#include <sys/mman.h>
#include <unistd.h>

#include "update/format.h"
#include <system_error>

#ifndef VELTO_UPDATE_ARCH
// Used when the build sets no architecture; it ends up in the platform keys and in the "arch"
// placeholder.
#define VELTO_UPDATE_ARCH "x86_64"
#endif

namespace velto::update {

namespace fs = std::filesystem;

namespace {

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    // The search resumes behind the inserted text, so a value that contains the pattern is not
    // expanded again and the loop ends.
    for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
        s.replace(pos, what.size(), with);
}

// Control characters, "+" and every byte above 0x7F; the rest of the version text is safe in
// any part of a URL.
std::string encode_version(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // "1.0.0+5" becomes "1.0.0%2B5"; a bare '+' in a query is commonly decoded as a blank.
        if (c < 0x20 || c == 0x7f || c == '+' || c > 0x7f)
            out += "%" + hex_byte(c, HexCase::Upper);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// A letter, then letters, digits, '+', '-' or '.', up to the first colon. The result merely
// selects the error text in endpoint_url.
bool starts_with_scheme(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return false;
    }
    return true;
}

bool is_https(std::string_view endpoint) {
    // A text that does not parse as a URL counts as not https.
    if (auto parsed = url::URL::parse(endpoint))
        return parsed->scheme() == "https";
    return false;
}

// A package fetched over plain http could be withheld or swapped for an older signed one by
// anyone on the path; the signature alone does not stop that.
UpdateResult<void> check_package_url(std::string_view url) {
    if (!is_https(url))
        return update_error(UpdateErrc::InsecurePackageUrl,
                            "The update package URL must use a secure protocol like `https`.");
    return {};
}

fs::path running_executable() {
    return fs::path(own_executable_path());
}

} // namespace

MachineIdentity MachineIdentity::current() {
#if defined(__APPLE__)
    return {"darwin", VELTO_UPDATE_ARCH, "app"};
#else
    // Linux stand-in: the application ships as a self-contained folder, the "app" kind.
    return {"linux", VELTO_UPDATE_ARCH, "app"};
#endif
}

std::vector<std::string> MachineIdentity::platform_keys() const {
    // The more specific key comes first, for example "linux-x86_64-app" before "linux-x86_64".
    return {os + "-" + arch + "-" + installer, os + "-" + arch};
}

namespace {

// A read-only mapping of the package file. Mapping reads nothing: only a legacy signature, which
// covers the bytes themselves, touches the pages (and the kernel may drop them again at will).
class FileMapping {
public:
    FileMapping(int fd, std::uint64_t size) {
        // mmap refuses a length of zero, so an empty file stays unmapped, and failed() does not
        // count that as an error.
        if (size == 0)
            return;
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            m_data = static_cast<const std::uint8_t*>(p);
            m_size = size;
        }
    }
    ~FileMapping() {
        if (m_data)
            ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
    }
    // A copy would unmap the same pages a second time.
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    [[nodiscard]] bool failed(std::uint64_t size) const { return size != 0 && !m_data; }
    [[nodiscard]] std::span<const std::uint8_t> span() const { return {m_data, m_size}; }

private:
    const std::uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

} // namespace

// Takes the file by value: when the check fails, the file is destroyed here and its storage is
// released.
UpdateResult<VerifiedPackage> verify_package(PackageFile file, std::string_view signature_base64,
                                             std::string_view public_key_base64) {
    const Blake2b512 digest = file.blake2b();
    FileMapping mapping(file.fd(), file.size());
    // errno still comes from mmap, so no call that may change it belongs between the mapping and
    // this test.
    if (mapping.failed(file.size()))
        return std::unexpected(io_error("map the package", errno));
    VELTO_TRY(verify_minisign(mapping.span(), signature_base64, public_key_base64, &digest));
    // Reached only when verify_minisign succeeded, as VELTO_TRY returns on failure. Moving the
    // file does not disturb the mapping, which is released on the way out.
    return VerifiedPackage(std::make_shared<const PackageFile>(std::move(file)));
}

fs::path package_folder(const fs::path& install_path) {
    fs::path parent = install_path.parent_path();
    // Creating a file in a folder takes both write and search permission. The parent is preferred
    // because it is normally on the same file system as the install path.
    if (!parent.empty() && ::access(parent.c_str(), W_OK | X_OK) == 0)
        return parent;
    std::error_code ec;
    // The error_code overload reports a missing temporary folder without throwing.
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
}

UpdateResult<void> check_endpoints(const std::vector<std::string>& endpoints) {
    if (endpoints.empty())
        return update_error(UpdateErrc::NoUpdateEndpoints,
                            "Updater does not have any endpoints set.");
    // One endpoint without https refuses the whole list, even when the others would do.
    for (const auto& e : endpoints)
        if (!is_https(e))
            return update_error(UpdateErrc::InsecureEndpoint,
                                "The configured updater endpoint must use a secure protocol like "
                                "`https`.");
    return {};
}

UpdateResult<fs::path> install_path_for(const fs::path& executable) {
    auto unknown = [] {
        return update_error(UpdateErrc::InstallPathUnknown,
                            "Failed to determine updater package extract path.");
    };
    // Covers an empty path, a bare file name without a folder, and the root, which is its own
    // parent.
    if (executable.empty() || !executable.has_parent_path() ||
        executable.parent_path() == executable)
        return unknown();
    fs::path path = executable.parent_path();
    if (executable.native().find("Contents/MacOS") != std::string::npos) {
        // The executable's folder lies two levels below the bundle:
        // /Applications/X.app/Contents/MacOS becomes /Applications/X.app. A relative
        // "Contents/MacOS/x" ends up empty and is refused.
        path = path.parent_path().parent_path();
        if (path.empty())
            return unknown();
    }
#ifndef __APPLE__
    // Linux stand-in for the bundle rule: only a folder that the packaging step marked as an
    // application folder is replaced; the folder of a development build or /usr/bin never is.
    std::error_code ec;
    // With `ec`, a marker that is missing or cannot be examined yields false, so the folder is
    // refused without an exception.
    if (!fs::is_regular_file(path / app_folder_marker, ec))
        return unknown();
#endif
    return path;
}

UpdateResult<std::string> endpoint_url(std::string_view endpoint, const SemVer& current,
                                       std::string_view target, const MachineIdentity& machine) {
    std::string text(endpoint);
    const std::string version = encode_version(current.to_string());
    const std::pair<std::string_view, std::string_view> placeholders[] = {
        {"current_version", version},
        {"target", target},
        {"arch", machine.arch},
        {"bundle_type", machine.installer},
    };
    // First the percent-encoded spelling of the braces, for an endpoint that was URL-encoded
    // before it got here.
    for (const auto& [name, value] : placeholders)
        replace_all(text, format("%7B%7B{}%7D%7D", name), value);
    // Doubled braces are escapes in the format string, so the name "target" gives the pattern
    // "{{target}}". With version 1.2.0+7 on Linux, "/{{target}}/{{current_version}}" becomes
    // "/linux/1.2.0%2B7" when the target is "linux".
    for (const auto& [name, value] : placeholders)
        replace_all(text, format("{{{{{}}}}}", name), value);
    auto parsed = url::URL::parse(text);
    if (!parsed)
        return update_error(UpdateErrc::BadUrl, starts_with_scheme(text)
                                                    ? "invalid URL"
                                                    : "relative URL without a base");
    std::string href = parsed->href();
    return href.empty() ? text : href;
}

bool is_newer(const SemVer& current, const Manifest& manifest) {
    // Uses the full SemVer order, so build metadata counts: 1.0.0+2 is newer than 1.0.0+1.
    return manifest.version > current;
}

UpdateResult<std::optional<PlatformEntry>> decide(const Manifest& manifest, const SemVer& current,
                                                  const std::optional<std::string>& target,
                                                  const std::vector<std::string>& platform_keys,
                                                  const VersionRule& rule) {
    // A configured rule replaces the comparison entirely and may therefore accept an older version
    // too.
    bool newer = rule ? rule(current, manifest) : is_newer(current, manifest);
    // The package is chosen and its URL checked before `newer` is looked at, so an error in either
    // is reported even when there is nothing to install.
    auto package = VELTO_TRY(choose_package(manifest, target, platform_keys));
    VELTO_TRY(check_package_url(package.url));
    if (!newer)
        return std::nullopt;
    return std::optional<PlatformEntry>(std::move(package));
}

UpdateResult<Updater> Updater::build(UpdaterConfig config) {
    VELTO_TRY(check_endpoints(config.endpoints));
    // A configured executable takes precedence over the running one. exe is a copy, so config can
    // be moved afterwards.
    fs::path exe = config.executable.empty() ? running_executable() : config.executable;
    auto path = VELTO_TRY(install_path_for(exe));
    return Updater(std::move(config), std::move(path));
}

UpdateResult<std::optional<UpdateOffer>> Updater::check() const {
    HeaderList headers = m_config.request.headers;
    // An Accept header from the configuration is kept.
    if (!has_header(headers, "accept"))
        headers.emplace_back("Accept", "application/json");
    const std::string target = m_config.target.value_or(m_config.machine.os);
    // A check must end: a page waits on it, and a server that drips its answer would hold it.
    RequestSettings request = m_config.request;
    // An explicit timeout wins. The change stays in this local copy, so check_timeout does not
    // reach the offer.
    if (!request.timeout)
        request.timeout = request.check_timeout;

    // Keeps the latest failure while further endpoints are tried. Statuses outside 2xx do not set
    // it: if all endpoints answer 404 the result is NoManifest, but a connection error before a
    // 404 is what gets reported.
    std::optional<UpdateError> last_error;
    std::optional<Manifest> manifest;
    // The order of the configuration is the order of preference; the first readable manifest ends
    // the loop. An endpoint that gives no valid URL ends the whole check.
    for (const auto& endpoint : m_config.endpoints) {
        const std::string url =
            VELTO_TRY(endpoint_url(endpoint, m_config.current_version, target, m_config.machine));

        std::string body;
        bool too_large = false;
        HttpHandlers handlers;
        handlers.on_head = [&](const ResponseHead& head) {
            // Neither a failure status nor 204 needs its body.
            if (head.status < 200 || head.status >= 300 || head.status == 204)
                return false;
            // Refuses an announced size early. Content-Length may be absent, so on_body counts the
            // bytes as well.
            too_large = head.content_length && *head.content_length > max_manifest_bytes;
            return !too_large;
        };
        handlers.on_body = [&](std::span<const std::uint8_t> piece) {
            // Checked as the body arrives: a huge body is never held, a stalled one not waited for.
            if (body.size() + piece.size() > max_manifest_bytes) {
                too_large = true;
                return false;
            }
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        };
        long status_seen = 0;
        auto head = http_get(url, headers, request, handlers, &status_seen);
        // Only an endpoint that gave no answer is passed over; a 2xx answer whose body broke off
        // ends the check, as a body that is not JSON does.
        if (!head && (status_seen < 200 || status_seen >= 300 || status_seen == 204)) {
            last_error = head.error();
            continue;
        }
        const ResponseHead response = VELTO_TRY(std::move(head));
        if (response.status < 200 || response.status >= 300)
            continue;
        // 204 is the server's answer that there is no update, so the remaining endpoints are not
        // asked.
        if (response.status == 204)
            return std::nullopt;
        if (too_large)
            return update_error(UpdateErrc::HttpFailure,
                                format("error decoding response body: the manifest is larger "
                                       "than {} bytes",
                                       max_manifest_bytes));
        // A body that is not JSON ends the check, whereas JSON that read_manifest refuses lets the
        // next endpoint try.
        auto json = VELTO_TRY(parse_json_body(body));
        auto read = read_manifest(body, std::move(json));
        if (!read) {
            last_error = read.error();
            continue;
        }
        last_error.reset();
        manifest = std::move(*read);
        break;
    }
    if (last_error)
        return std::unexpected(*last_error);
    if (!manifest)
        return update_error(UpdateErrc::NoManifest,
                            "Could not fetch a valid release JSON from the remote");

    // The version is judged after the loop, so a manifest that is not newer does not lead to
    // another endpoint.
    auto package = VELTO_TRY(decide(*manifest, m_config.current_version, m_config.target,
                                    m_config.machine.platform_keys(), m_config.version_rule));
    if (!package)
        return std::nullopt;

    UpdateOffer offer;
    offer.current_version = m_config.current_version.to_string();
    offer.version = manifest->version;
    offer.date = manifest->pub_date;
    offer.notes = manifest->notes;
    offer.raw_json = std::move(manifest->raw);
    offer.target = target;
    offer.download_url = std::move(package->url);
    offer.signature = std::move(package->signature);
    // Taken from the configuration and not from the local `request`, so the time limit of the
    // check does not cut off a long download.
    offer.request = m_config.request;
    offer.install_path = m_install_path;
    offer.public_key = m_config.public_key;
    offer.install = m_config.install;
    return offer;
}

UpdateResult<VerifiedPackage> download(const UpdateOffer& offer, const ChunkHandler& on_chunk,
                                       const FinishedHandler& on_finished) {
    HeaderList headers = offer.request.headers;
    if (!has_header(headers, "accept"))
        headers.emplace_back("Accept", "application/octet-stream");
    const std::uint64_t limit = offer.request.max_package_size;
    // Checked again because an offer is plain data and need not come straight from check().
    VELTO_TRY(check_package_url(offer.download_url));

    // Created before the request, so a folder that cannot be written to fails without any network
    // traffic.
    auto file = VELTO_TRY(PackageFile::create(package_folder(offer.install_path)));
    // A handler can only return false to stop the transfer; these variables keep the reason until
    // http_get has returned.
    std::optional<UpdateError> write_error;
    long failed_status = 0;
    bool too_large = false;
    std::optional<std::uint64_t> total;
    HttpHandlers handlers;
    handlers.on_head = [&](const ResponseHead& head) {
        if (head.status < 200 || head.status >= 300) {
            failed_status = head.status;
            return false;
        }
        total = head.content_length;
        if (total && *total > limit) {
            too_large = true;
            return false;
        }
        return true;
    };
    handlers.on_body = [&](std::span<const std::uint8_t> piece) {
        // Tested before the piece is written, so the file never grows past the limit, whatever
        // Content-Length said.
        if (file.size() + piece.size() > limit) {
            too_large = true;
            return false;
        }
        // Progress is reported before the write, so it may include a piece whose write then fails.
        if (on_chunk)
            on_chunk(piece.size(), total);
        if (auto written = file.append(piece); !written) {
            write_error = written.error();
            return false;
        }
        return true;
    };
    // An error returned by http_get itself comes before the reasons that the handlers recorded.
    VELTO_TRY(http_get(offer.download_url, headers, offer.request, handlers));
    if (failed_status != 0)
        return update_error(
            UpdateErrc::DownloadFailed,
            format("`Download request failed with status: {}`", status_text(failed_status)));
    if (too_large)
        return update_error(UpdateErrc::PackageTooLarge,
                            format("The package is larger than the limit of {} bytes", limit));
    if (write_error)
        return std::unexpected(*write_error);
    // Marks the end of the transfer; the signature has not been checked yet and may still be
    // refused.
    if (on_finished)
        on_finished();
    return verify_package(std::move(file), offer.signature, offer.public_key);
}

UpdateResult<void> install(const UpdateOffer& offer, const VerifiedPackage& package) {
    return install_package(package.file(), offer.install_path, offer.version, offer.install);
}

UpdateResult<void> download_and_install(const UpdateOffer& offer, const ChunkHandler& on_chunk,
                                        const FinishedHandler& on_finished) {
    // The local package keeps the unnamed file alive until install returns; after that its storage
    // is released unless something else shares it.
    auto package = VELTO_TRY(download(offer, on_chunk, on_finished));
    return install(offer, package);
}

} // namespace velto::update
