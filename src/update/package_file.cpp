/*
 * Streams a package into an unnamed temporary file and a BLAKE2b-512 state at the same time, so
 * the digest is ready as soon as the last byte is written. create opens the file and starts the
 * hash, append feeds both, and blake2b reads the digest. m_size is both the length so far and the
 * offset of the next write.
 */
#include "update/package_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velto::update {

namespace fs = std::filesystem;

struct PackageFile::HashState {
    crypto_generichash_state state;
};

PackageFile::PackageFile(UniqueFd fd, std::unique_ptr<HashState> hash)
    : m_fd(std::move(fd)), m_hash(std::move(hash)) {}
// Defaulted here, where HashState is complete, because unique_ptr needs the full type to delete
// it.
PackageFile::PackageFile(PackageFile&&) noexcept = default;
PackageFile& PackageFile::operator=(PackageFile&&) noexcept = default;
PackageFile::~PackageFile() = default;

UpdateResult<PackageFile> PackageFile::create(const fs::path& folder) {
    if (sodium_init() < 0)
        return update_error(UpdateErrc::IoFailure, "the hash library cannot be initialised");
    UniqueFd fd(::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
    // Other errors, such as a missing permission, skip the fallback and are reported below.
    if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without anonymous files: a named one, unnamed at once.
        std::string pattern = (folder / ".velto-update-package-XXXXXX").native();
        fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));
        if (fd)
            ::unlink(pattern.c_str());
    }
    if (!fd)
        return std::unexpected(io_error("create a temporary file in " + folder.native(), errno));
    auto hash = std::make_unique<HashState>();
    crypto_generichash_init(&hash->state, nullptr, 0, crypto_generichash_BYTES_MAX);
    return PackageFile(std::move(fd), std::move(hash));
}

// The hash takes the whole piece before the write starts, so after a failure the digest and the
// file disagree and the object must be dropped.
UpdateResult<void> PackageFile::append(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(&m_hash->state, bytes.data(), bytes.size());
    const std::uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // pwrite may take fewer bytes than asked: with 10 left and 4 written, the next turn writes
        // 6 at the advanced m_size.
        ssize_t n = ::pwrite(m_fd.get(), p, left, static_cast<off_t>(m_size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(io_error("write the package", errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
        m_size += static_cast<std::uint64_t>(n);
    }
    return {};
}

Blake2b512 PackageFile::blake2b() const {
    // Finishing consumes a state; a copy keeps this one open for more.
    HashState copy = *m_hash;
    Blake2b512 digest{};
    crypto_generichash_final(&copy.state, digest.data(), digest.size());
    return digest;
}

} // namespace velto::update
