// The `path` command set: POSIX path arithmetic and the XDG base folders.

#include "base/process.h"
#include "kiln/app_core.h"
#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"
#include "kiln/commands/paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velto::kiln::commands {

namespace {

// The pieces are views into `path`, so its storage must outlive the result. Empty pieces are left
// out: `/a//b/` gives `a` and `b`.
std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // `start` may equal the size after a trailing slash; find() then fails and the empty piece is
    // dropped. The last round sets `start` to one past the size, which ends the loop.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > start)
            out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// "." and empty segments go; ".." removes the segment before it, or stays at the front of a
// relative path (it cannot climb above the root of an absolute one).
std::string normalize_segments(std::string_view path, bool absolute) {
    // Acts as a stack of the segments kept so far. The relative path `../a/../../b` leaves `..`,
    // adds and removes `a`, keeps a second `..` and ends as `../../b`. The result has no slash at
    // either end, so callers add what they need.
    std::vector<std::string_view> kept;
    for (auto segment : split_segments(path)) {
        if (segment == ".")
            continue;
        if (segment == "..") {
            // A `..` that was kept stands for an unknown parent, so another one must not cancel
            // it.
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(segment);
            continue;
        }
        kept.push_back(segment);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i)
            out += '/';
        out += kept[i];
    }
    return out;
}

// The size check preserves the root: `a//` becomes `a`, but `///` becomes `/`.
std::string_view trim_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// Unset, empty and relative values all come back as nullopt, so a caller has one case to replace
// with its default.
std::optional<std::string> absolute_env(const Getenv& getenv, const char* name) {
    auto value = getenv(name);
    // The XDG base-directory rules ignore relative values.
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return value;
}

// The user folders of $XDG_CONFIG_HOME/user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<std::string> user_dir(const std::string& config, const std::string& home,
                                    std::string_view key) {
    // A file that cannot be opened makes the first getline() fail, which ends in nullopt like a
    // missing key.
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
    while (std::getline(file, line)) {
        // The prefix itself ends in a quote, so a line equal to it would pass the last test as
        // well. The size check rules that out; otherwise the length computed below would wrap
        // around.
        if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // Skips the five characters of `$HOME`: with the home folder `/home/u`, `$HOME/Music`
        // becomes `/home/u/Music`.
        if (value.starts_with("$HOME"))
            value = home + value.substr(5);
        // The first matching line decides: an unusable value ends the search instead of going on
        // to a later line.
        if (value.empty() || value.front() != '/')
            return std::nullopt;
        return path_normalize(value);
    }
    return std::nullopt;
}

std::string executable_folder() {
    std::string exe = own_executable_path();
    return exe.empty() ? std::string() : std::filesystem::path(exe).parent_path().string();
}

} // namespace

// Works on the text alone and never looks at the disk, so `a/../b` becomes `b` even where `a` is a
// symbolic link. A trailing slash is kept: `/a/./b//` gives `/a/b/`, while `a/..` gives `.`.
std::string path_normalize(std::string_view path) {
    if (path.empty())
        return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    auto out = normalize_segments(path, absolute);
    if (out.empty() && !absolute)
        out = ".";
    // For the root the text is still empty here, so it gets no second slash: `/../` gives `/`.
    if (!out.empty() && trailing)
        out += '/';
    return absolute ? "/" + out : out;
}

// Parts are glued with slashes before normalising, so a later absolute part does not start afresh:
// `/a`, `/b`, `../c` become `/a//b/../c` and then `/a/c`. Without any non-empty part the answer is
// `.`.
std::string path_join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty())
            continue;
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return joined.empty() ? "." : path_normalize(joined);
}

// Walks from the last part to the first and stops at an absolute one, so whatever stands before
// that is ignored: `x`, `/a`, `b` gives `/a/b`. The working folder counts only when no part is
// absolute, and it is expected to be absolute itself.
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string resolved;
    bool absolute = false;
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty())
            continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        absolute = it->front() == '/';
    }
    if (!absolute)
        resolved = std::string(cwd) + (resolved.empty() ? "" : "/" + resolved);
    // Unlike path_normalize(), this drops a trailing slash; only the root ends in one.
    auto out = "/" + normalize_segments(resolved, true);
    return out;
}

// Trailing slashes do not count as a segment: `/a/b/` gives `/a`. A single name gives `.`, and
// both `/a` and `/` give `/`.
std::string path_dirname(std::string_view path) {
    if (path.empty())
        return ".";
    path = trim_trailing_slashes(path);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    // The second trim handles repeated separators: `a//b` is cut at its last slash to `a/`, which
    // then becomes `a`.
    return std::string(trim_trailing_slashes(path.substr(0, slash)));
}

std::string path_basename(std::string_view path, std::string_view ext) {
    path = trim_trailing_slashes(path);
    if (path == "/")
        return "";
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The name must be longer than the extension, so `.txt` with the extension `.txt` stays whole.
    // The extension is compared as plain text, dot included: removing `txt` from `a.txt` leaves
    // `a.`.
    if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext))
        name.remove_suffix(ext.size());
    return std::string(name);
}

// Only the last dot counts, so `a.tar.gz` gives `.gz`. A name whose only dot is its first
// character, such as `.profile`, has no extension.
std::string path_extname(std::string_view path) {
    const auto name = path_basename(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return name.substr(dot);
}

// Maps a folder name used by pages to a path. The environment is read through `getenv`, so the
// caller decides where values come from. A known name without a folder gives NotFound, while an
// unrecognised name gives a Parse error.
Result<std::string> base_directory(std::string_view directory, const std::string& identifier,
                                   const Getenv& getenv) {
    auto home = absolute_env(getenv, "HOME");
    const auto unknown = [&] {
        return make_error(ErrorKind::NotFound, "The folder `" + std::string(directory) +
                                                   "` is not known on this system");
    };
    // Checked before the name is looked at, so without a usable HOME no folder is answered, not
    // even those that do not lie under it.
    if (!home)
        return unknown();
    const auto under_home = [&](const char* rest) { return path_normalize(*home + rest); };
    // For these three folders a set and absolute variable wins over the default under the home
    // folder.
    const auto data = absolute_env(getenv, "XDG_DATA_HOME").value_or(under_home("/.local/share"));
    const auto config = absolute_env(getenv, "XDG_CONFIG_HOME").value_or(under_home("/.config"));
    const auto cache = absolute_env(getenv, "XDG_CACHE_HOME").value_or(under_home("/.cache"));

    if (directory == "home")
        return path_normalize(*home);
    if (directory == "data" || directory == "localData")
        return path_normalize(data);
    if (directory == "config")
        return path_normalize(config);
    if (directory == "cache")
        return path_normalize(cache);
    // Both names lead to the same place: with the home folder `/home/u`, no XDG_DATA_HOME and the
    // identifier `demo`, that is `/home/u/.local/share/demo`.
    if (directory == "appData" || directory == "appLocalData")
        return path_join({data, identifier});
    if (directory == "appConfig")
        return path_join({config, identifier});
    if (directory == "appCache")
        return path_join({cache, identifier});
    if (directory == "appLog")
        return path_join({data, identifier, "logs"});
    if (directory == "font")
        return path_join({data, "fonts"});
    if (directory == "executable")
        return absolute_env(getenv, "XDG_BIN_HOME").value_or(under_home("/.local/bin"));
    // There is no default for this one: without an absolute XDG_RUNTIME_DIR the folder is reported
    // as unknown.
    if (directory == "runtime") {
        if (auto runtime = absolute_env(getenv, "XDG_RUNTIME_DIR"))
            return path_normalize(*runtime);
        return unknown();
    }
    if (directory == "temp")
        return path_normalize(absolute_env(getenv, "TMPDIR").value_or("/tmp"));
    // Resources are looked for beside the executable, so this depends on where the program runs
    // from and not on the environment.
    if (directory == "resource") {
        auto folder = executable_folder();
        if (folder.empty())
            return unknown();
        return folder;
    }
    // Pairs the page's name with the middle part of the key in user-dirs.dirs: `audio` is read
    // from XDG_MUSIC_DIR.
    static constexpr std::pair<std::string_view, std::string_view> user_dirs[] = {
        {"desktop", "DESKTOP"},    {"download", "DOWNLOAD"},  {"template", "TEMPLATES"},
        {"public", "PUBLICSHARE"}, {"document", "DOCUMENTS"}, {"audio", "MUSIC"},
        {"picture", "PICTURES"},   {"video", "VIDEOS"},
    };
    for (auto [name, key] : user_dirs) {
        if (directory != name)
            continue;
        if (auto found = user_dir(config, *home, key))
            return *found;
        // xdg-user-dirs itself falls back to the home folder's Desktop for this one only.
        if (directory == "desktop")
            return under_home("/Desktop");
        return unknown();
    }
    return make_error(ErrorKind::Parse,
                      "invalid args `directory` for command `resolve_directory`: unknown folder `" +
                          std::string(directory) + "`");
}

// Builds the `path` set. The handlers check their arguments and pass them to the functions above;
// only `resolve` and `resolve_directory` also depend on the state of the process.
Plugin path_commands() {
    Plugin set;
    set.name = "path";
    auto& c = set.commands;
    c["normalize"] = [](const Invocation&, const nlohmann::json& args, Responder r) {
        std::string path;
        if (!take(args, "path", "normalize", path, r))
            return;
        r.resolve(path_normalize(path));
    };
    c["join"] = [](const Invocation&, const nlohmann::json& args, Responder r) {
        std::vector<std::string> paths;
        if (!take(args, "paths", "join", paths, r))
            return;
        r.resolve(path_join(paths));
    };
    c["resolve"] = [](const Invocation&, const nlohmann::json& args, Responder r) {
        std::vector<std::string> paths;
        if (!take(args, "paths", "resolve", paths, r))
            return;
        // The overload with an error code does not throw when the working folder cannot be
        // determined, for example because it was deleted. Paths are then resolved against `/`.
        std::error_code error;
        auto cwd = std::filesystem::current_path(error);
        r.resolve(path_resolve(paths, error ? "/" : cwd.string()));
    };
    c["dirname"] = [](const Invocation&, const nlohmann::json& args, Responder r) {
        std::string path;
        if (!take(args, "path", "dirname", path, r))
            return;
        r.resolve(path_dirname(path));
    };
    c["basename"] = [](const Invocation&, const nlohmann::json& args, Responder r) {
        std::string path;
        if (!take(args, "path", "basename", path, r))
            return;
        // An absent `ext` removes nothing from the name, but one that is not a string still
        // rejects the call.
        std::optional<std::string> ext;
        if (!take(args, "ext", "basename", ext, r))
            return;
        r.resolve(path_basename(path, ext.value_or("")));
    };
    c["extname"] = [](const Invocation&, const nlohmann::json& args, Responder r) {
        std::string path;
        if (!take(args, "path", "extname", path, r))
            return;
        r.resolve(path_extname(path));
    };
    c["is_absolute"] = [](const Invocation&, const nlohmann::json& args, Responder r) {
        std::string path;
        if (!take(args, "path", "is_absolute", path, r))
            return;
        // The test for empty comes first because front() on an empty string_view or string must
        // not be relied on for a character.
        r.resolve(!path.empty() && path.front() == '/');
    };
    c["resolve_directory"] = [](const Invocation& invocation, const nlohmann::json& args,
                                Responder r) {
        std::string directory;
        if (!take(args, "directory", "resolve_directory", directory, r))
            return;
        std::optional<std::string> path;
        if (!take(args, "path", "resolve_directory", path, r))
            return;
        // The page names a file inside the folder; it cannot name another folder through it.
        if (path && (path->starts_with('/') ||
                     std::ranges::any_of(split_segments(*path),
                                         [](std::string_view s) { return s == ".."; }))) {
            // Whole segments are compared, so `a..b` is accepted. `a/../b` is refused although it
            // would stay inside the folder.
            r.reject("invalid args `path` for command `resolve_directory`: the path must be "
                     "relative and must not contain `..`");
            return;
        }
        // The conditional yields a string of its own, since one branch is a temporary, and the
        // reference keeps that string alive to the end of the handler. Without a core the
        // identifier is empty.
        const auto& identifier = invocation.app.core()
                                     ? invocation.app.core()->settings().identity.identifier
                                     : std::string();
        // std::getenv() returns null for an unset variable, from which a string cannot be built,
        // so null is turned into nullopt here.
        auto base = base_directory(directory, identifier, [](const char* name) {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        });
        if (!base) {
            r.reject(base.error().message());
            return;
        }
        // The path has no leading slash and no `..` by now, so normalising the joined text cannot
        // remove a segment of the base folder. An absent or empty path answers the folder itself.
        r.resolve(path && !path->empty() ? path_join({*base, *path}) : *base);
    };
    return set;
}

} // namespace velto::kiln::commands
