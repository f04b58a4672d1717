/*
 * Reads and replaces small files, prepares a private folder and walks the labelled entries of a
 * JSON text. read opens first and judges the open descriptor, then collects the bytes under the
 * limit. replace goes through write, fsync and rename in that order, and a failure in one of these
 * steps removes the temporary file again. private_folder likewise checks owner and mode on the
 * descriptor, and for_each_labelled_entry parses text already in memory and lets a callback
 * choose.
 */
#include "kiln/state_file.h"

#include "base/json.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace velto::kiln::state_file {

std::optional<std::string> read(const std::string& path, std::size_t max_bytes) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the start-up.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    // Checking the descriptor and not the path means the file judged is the one read, even if the
    // name is changed meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > max_bytes)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        // The file may grow while it is read.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

Result<void> replace(const std::string& folder, const std::string& name, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return make_error(ErrorKind::Io, "cannot create " + folder + ": " + ec.message());
    ::chmod(folder.c_str(), 0700);
    const std::string path = folder + "/" + name;
    // In the same folder, so that the rename stays within one file system; the process id
    // separates the temporary files of two running processes.
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    {
        UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd)
            return std::unexpected(Error::from_errno("open " + temporary));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // The error is built before unlink, which may overwrite errno.
                auto error = Error::from_errno("write " + temporary);
                ::unlink(temporary.c_str());
                return std::unexpected(error);
            }
            // write may take only part: if 4096 of 10000 bytes went out, the next round starts at
            // 4096 with 5904 left.
            done += static_cast<std::size_t>(n);
        }
        // Flushed before the rename, so that a crash does not leave the final name on contents
        // that never reached the disk.
        if (::fsync(fd.get()) != 0) {
            auto error = Error::from_errno("fsync " + temporary);
            ::unlink(temporary.c_str());
            return std::unexpected(error);
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto error = Error::from_errno("rename " + temporary);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    return {};
}

Result<void> private_folder(const std::string& folder) {
    if (folder.empty())
        return make_error(ErrorKind::Io, "no folder");
    const std::filesystem::path path(folder);
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return make_error(ErrorKind::Io,
                              "cannot create " + path.parent_path().string() + ": " + ec.message());
    }
    // Made with its final mode, so that it is never open to others, not even for a moment.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(Error::from_errno("mkdir " + folder));
    // An existing name passes mkdir through EEXIST, so this open is what refuses a link or a
    // non-folder.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::unexpected(Error::from_errno("open " + folder));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(Error::from_errno("stat " + folder));
    if (info.st_uid != ::geteuid())
        return make_error(ErrorKind::Io, folder + " belongs to another user");
    // A folder found at 0755 is tightened to 0700; one already at 0700 is not touched.
    if ((info.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(Error::from_errno("chmod " + folder));
    return {};
}

void for_each_labelled_entry(
    std::string_view text, std::string_view what, const LabelledLimits& limits,
    const std::function<bool(const std::string& label, const nlohmann::json& value)>& keep) {
    auto json = read_json(text, {limits.max_bytes, 4}, what);
    if (!json || !json->is_object())
        return;
    auto windows = json->find("windows");
    if (windows == json->end() || !windows->is_object())
        return;
    std::size_t kept = 0;
    for (const auto& [label, value] : windows->items()) {
        // Only entries the callback accepted count: with a limit of 2, the answers true, false,
        // true hand over three entries and then stop.
        if (kept >= limits.max_entries)
            break;
        if (label.empty() || label.size() > limits.max_label)
            continue;
        if (keep(label, value))
            ++kept;
    }
}

} // namespace velto::kiln::state_file
