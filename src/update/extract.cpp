/*
 * Unpacks a tar package into an existing folder, reaching every entry by steps from one open
 * folder descriptor. The entry point opens the destination and hands it to an Extractor, which
 * reads headers through libarchive and deals with one entry at a time: reduce the path, open the
 * parent folder, then create the file, folder or link. Folder permissions are gathered on the way
 * and applied only after the last entry. The first error ends the run, and entries written before
 * it stay in place.
 */
#include "update/extract.h"

#include "base/unique_fd.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/format.h"
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace velto::update {

namespace {

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Feeds libarchive from the package file with pread, so that no offset is shared with anyone
// else reading the same file.
struct FileReader {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    // One buffer of 1 MiB, refilled on each call; libarchive has finished with the previous block
    // by the time it asks for the next.
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(1 << 20);

    static la_ssize_t read(archive* a, void* self, const void** buffer) {
        auto* r = static_cast<FileReader*>(self);
        *buffer = r->block.data();
        // The recorded size is the limit, so bytes beyond it in the file are not fed to
        // libarchive.
        if (r->offset >= r->size)
            return 0;
        size_t want =
            static_cast<size_t>(std::min<std::uint64_t>(r->block.size(), r->size - r->offset));
        for (;;) {
            ssize_t n = ::pread(r->fd, r->block.data(), want, static_cast<off_t>(r->offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Stored in the archive handle, so the callers' archive_error_string picks up this
                // text.
                archive_set_error(a, errno, "read the package");
                return -1;
            }
            r->offset += static_cast<std::uint64_t>(n);
            // If the file ends before the recorded size, n is 0, which libarchive takes as the end
            // of the input.
            return n;
        }
    }
};

// The permission bits an entry keeps. Set-id and sticky bits never survive, and nothing of the
// installation may be changed by anyone but its owner: a folder or file that others could write
// would let any local user put code into the program that everyone runs.
constexpr mode_t kept_mode_bits = 0777 & ~mode_t{022};

// No system call has failed at this point, so EPERM stands in as the error code of a refusal.
std::unexpected<UpdateError> refuse(std::string_view path, std::string_view why) {
    return update_error(UpdateErrc::IoFailure, format("Refusing to extract \"{}\": {}", path, why),
                        EPERM);
}

std::unexpected<UpdateError> sys_error(std::string_view op, std::string_view path, int code) {
    return std::unexpected(io_error(format("{} \"{}\"", op, path), code));
}

// The entry's path below the destination, as components; refuses what could escape.
UpdateResult<std::vector<std::string>> relative_components(std::string_view path) {
    if (path.starts_with('/'))
        return refuse(path, "absolute path");
    // "app/./bin//tool" is reduced to bin and tool: empty and "." parts vanish, then the top
    // folder is dropped. A ".." is refused wherever it stands, even if the path as a whole would
    // stay inside.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..")
            return refuse(path, "parent folder component");
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // The archive's top folder, whatever its name, is the destination itself.
    if (!parts.empty())
        parts.erase(parts.begin());
    return parts;
}

// Serves one package: it owns the destination's descriptor and collects folder modes as entries
// arrive, so extract is meant to be called once per object.
class Extractor {
public:
    explicit Extractor(UniqueFd root) : m_root(std::move(root)) {}

    // Opens (creating when asked) every folder of `parts` but the last, never following a link.
    UpdateResult<UniqueFd> open_parent(const std::vector<std::string>& parts, std::string_view path,
                                       bool create) {
        // The walk closes each folder as it moves to the next, so it starts from a duplicate and
        // leaves m_root open. For a path of one component the duplicate itself is the result.
        UniqueFd dir(::dup(m_root.get()));
        if (!dir)
            return sys_error("dup", path, errno);
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const char* name = parts[i].c_str();
            // A folder that only appears in the paths of other entries gets the usual mode.
            if (create && ::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST)
                return sys_error("create folder", path, errno);
            // O_NOFOLLOW concerns only the last component of a path. Opening one name at a time
            // makes it apply to every folder on the way, so a link created by an earlier entry
            // cannot redirect a later one.
            UniqueFd next(
                ::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return refuse(path, "a folder on its way is a symbolic link or not a folder");
                return sys_error("open folder", path, errno);
            }
            dir = std::move(next);
        }
        return dir;
    }

    // Makes room for a new non-folder entry: whatever stands there that is not a folder goes.
    static UpdateResult<void> clear(int dir, const std::string& name, std::string_view path) {
        struct stat st {};
        // The name itself is examined, not what a link points to. Finding nothing there is
        // success, since the room is already free.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? UpdateResult<void>{} : sys_error("inspect", path, errno);
        if (S_ISDIR(st.st_mode))
            return sys_error("replace folder", path, EISDIR);
        // Removing the name rather than truncating the file leaves the old contents intact for a
        // process that has it open and for other hard links to it.
        if (::unlinkat(dir, name.c_str(), 0) != 0)
            return sys_error("remove", path, errno);
        return {};
    }

    UpdateResult<void> write_file(archive* a, int dir, const std::string& name,
                                  std::string_view path, mode_t mode, archive_entry* entry) {
        if (auto r = clear(dir, name, path); !r)
            return r;
        // O_EXCL insists on a new file: if the name has been taken again since clear, this fails
        // instead of writing into what stands there. The mode stays private to the owner until the
        // contents are complete.
        UniqueFd fd(::openat(dir, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            return sys_error("create file", path, errno);
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            int rc = archive_read_data_block(a, &block, &size, &offset);
            if (rc == ARCHIVE_EOF)
                break;
            // A warning still comes with usable data; other results end the extraction.
            if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
                return update_error(UpdateErrc::IoFailure,
                                    format("read archive: {}", archive_error_string(a)), EIO);
            const char* p = static_cast<const char*>(block);
            while (size > 0) {
                // Each block is written at its own offset, so the gaps of a sparse entry are left
                // as holes that read as zeros. A short write continues where it stopped: 4 of 10
                // bytes leaves 6, at an offset 4 higher.
                ssize_t n = ::pwrite(fd.get(), p, size, offset);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    return sys_error("write", path, errno);
                }
                p += n;
                size -= n;
                offset += n;
            }
        }
        // Sparse entries end in a hole that no block covers.
        if (archive_entry_size_is_set(entry) &&
            ::ftruncate(fd.get(), archive_entry_size(entry)) != 0)
            return sys_error("write", path, errno);
        // fchmod is not subject to the umask, so the result depends on the archive alone: 0775 and
        // 04777 both become 0755.
        if (::fchmod(fd.get(), mode & kept_mode_bits) != 0)
            return sys_error("set permissions of", path, errno);
        // Set after the last write, which would otherwise replace the time. The access time is
        // left alone, and a failure does not fail the extraction.
        if (archive_entry_mtime_is_set(entry)) {
            timespec times[2] = {{0, UTIME_OMIT},
                                 {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
            (void)::futimens(fd.get(), times);
        }
        return {};
    }

    UpdateResult<void> extract(const PackageFile& package) {
        std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
        archive_read_support_format_gnutar(a.get());
        // libarchive keeps a pointer to this reader and calls it for headers and data alike, so it
        // has to stay in place until the loop has ended.
        FileReader reader{package.fd(), package.size()};
        if (archive_read_open(a.get(), &reader, nullptr, &FileReader::read, nullptr) != ARCHIVE_OK)
            return update_error(UpdateErrc::IoFailure,
                                format("read archive: {}", archive_error_string(a.get())), EIO);
        archive_entry* entry = nullptr;
        for (;;) {
            int rc = archive_read_next_header(a.get(), &entry);
            if (rc == ARCHIVE_EOF)
                break;
            if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
                return update_error(UpdateErrc::IoFailure,
                                    format("read archive: {}", archive_error_string(a.get())), EIO);
            // An entry may return without reading its data; the next header read skips whatever is
            // left.
            if (auto r = extract_entry(a.get(), entry); !r)
                return r;
        }
        return apply_folder_modes();
    }

private:
    UpdateResult<void> extract_entry(archive* a, archive_entry* entry) {
        const char* raw = archive_entry_pathname(entry);
        if (!raw)
            return update_error(UpdateErrc::IoFailure, "read archive: entry without a path", EIO);
        std::string path = raw;
        auto parts = VELTO_TRY(relative_components(path));
        // This is the top folder's own entry, or a name directly beside it such as "README", which
        // is skipped. The destination therefore keeps the mode it already has.
        if (parts.empty())
            return {};
        // Looked at before the type, because a hard link entry can also report itself as a regular
        // file.
        const char* hardlink = archive_entry_hardlink(entry);
        mode_t type = archive_entry_filetype(entry);
        bool is_dir = !hardlink && type == AE_IFDIR;
        bool is_file = !hardlink && type == AE_IFREG;
        bool is_symlink = !hardlink && type == AE_IFLNK;
        // Devices, pipes and other special entries are passed over without an error.
        if (!hardlink && !is_dir && !is_file && !is_symlink)
            return {};
        auto parent = VELTO_TRY(open_parent(parts, path, true));
        const std::string& name = parts.back();
        mode_t mode = archive_entry_perm(entry);

        if (is_dir) {
            // The owner gets full access for now, whatever mode the archive gives. A folder that
            // already exists is kept along with its contents.
            if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) {
                if (errno != EEXIST)
                    return sys_error("create folder", path, errno);
                struct stat st {};
                if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return sys_error("inspect", path, errno);
                // Anything else under this name, including a link to a folder, is removed so that
                // a real folder takes its place.
                if (!S_ISDIR(st.st_mode)) {
                    if (auto r = clear(parent.get(), name, path); !r)
                        return r;
                    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0)
                        return sys_error("create folder", path, errno);
                }
            }
            // Final modes wait until the end, so a read-only folder can still be filled.
            m_folder_modes.emplace_back(parts, mode);
            return {};
        }
        if (is_file)
            return write_file(a, parent.get(), name, path, mode, entry);
        if (is_symlink) {
            const char* target = archive_entry_symlink(entry);
            if (!target)
                return update_error(UpdateErrc::IoFailure,
                                    format("read archive: link \"{}\" without a target", path),
                                    EIO);
            // Creating a link does not resolve its target, so the link may come before the entry
            // it points to.
            if (auto r = clear(parent.get(), name, path); !r)
                return r;
            if (::symlinkat(target, parent.get(), name.c_str()) != 0)
                return sys_error("create symbolic link", path, errno);
            return {};
        }
        // A hard link: its target names an earlier entry of the same archive.
        auto target_parts = VELTO_TRY(relative_components(hardlink));
        if (target_parts.empty())
            return refuse(path, "hard link to the archive's top folder");
        // Folders are not created for a target, so a missing one is reported. This comes before
        // clear, so a failure here leaves the existing entry in place.
        auto target_parent = VELTO_TRY(open_parent(target_parts, hardlink, false));
        if (auto r = clear(parent.get(), name, path); !r)
            return r;
        // With flags of 0 a target that is a symbolic link is linked as such, not followed.
        if (::linkat(target_parent.get(), target_parts.back().c_str(), parent.get(), name.c_str(),
                     0) != 0)
            return sys_error("create hard link", path, errno);
        return {};
    }

    UpdateResult<void> apply_folder_modes() {
        // Deepest first, so that a read-only folder does not stop its subfolders being changed.
        std::stable_sort(
            m_folder_modes.begin(), m_folder_modes.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        // The sort is stable, so if the archive lists a folder twice, its later mode is applied
        // last and stays.
        for (const auto& [parts, mode] : m_folder_modes) {
            std::vector<std::string> with_leaf = parts;
            // open_parent stops before the last component, so the extra "." makes it open the
            // folder itself: share, doc, "." ends in share/doc, with the same check for links at
            // each step.
            with_leaf.emplace_back(".");
            auto dir = VELTO_TRY(open_parent(with_leaf, parts.back(), false));
            if (::fchmod(dir.get(), mode & kept_mode_bits) != 0)
                return sys_error("set permissions of", parts.back(), errno);
        }
        return {};
    }

    UniqueFd m_root;
    // Paths relative to m_root with the modes as the archive gives them; the mask is applied only
    // when they are set. clear refuses to replace a folder, so a later entry cannot put a file or
    // link in place of one recorded here.
    std::vector<std::pair<std::vector<std::string>, mode_t>> m_folder_modes;
};

} // namespace

UpdateResult<void> extract_package(const PackageFile& package,
                                   const std::filesystem::path& destination) {
    // The destination has to exist already. It may itself be reached through a link, unlike the
    // folders below it.
    UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return sys_error("open folder", destination.native(), errno);
    return Extractor(std::move(root)).extract(package);
}

} // namespace velto::update
