#pragma once
// A package on its way from the network to the installation: written once, piece by piece, into
// an anonymous temporary file while its BLAKE2b-512 digest is computed, then read as often as
// needed. The file has no name in any folder (O_TMPFILE, or a name removed at once), so nothing
// is left behind whatever happens to the process, and nobody can swap it by name between the
// signature check and the extraction. It lives while a PackageFile owns it.
//
// Memory stays independent of the package size: the bytes go to the file system's cache, not to
// this process. Move-only; one writer, then any number of readers (reads use pread and keep no
// shared offset, so concurrent reads are safe).

#include "update/errors.h"
#include "update/minisign.h"

#include "base/unique_fd.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace velto::update {

class PackageFile {
public:
    // An empty file in `folder`, which should be on the file system of the install path so that
    // a large package does not fill a memory-backed /tmp. IoFailure when it cannot be made.
    static UpdateResult<PackageFile> create(const std::filesystem::path& folder);

    PackageFile(PackageFile&&) noexcept;
    PackageFile& operator=(PackageFile&&) noexcept;
    ~PackageFile();

    // Appends `bytes` and adds them to the digest. IoFailure when the write fails (a full disk).
    UpdateResult<void> append(std::span<const std::uint8_t> bytes);

    // The digest of everything appended so far.
    [[nodiscard]] Blake2b512 blake2b() const;
    [[nodiscard]] std::uint64_t size() const { return m_size; }
    // For readers: pread only, the offset belongs to nobody.
    [[nodiscard]] int fd() const { return m_fd.get(); }

private:
    struct HashState;
    PackageFile(UniqueFd fd, std::unique_ptr<HashState> hash);
    UniqueFd m_fd;
    std::unique_ptr<HashState> m_hash;
    std::uint64_t m_size = 0;
};

} // namespace velto::update
