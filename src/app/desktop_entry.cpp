#include "app/desktop_entry.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace velto::app {
namespace {

namespace fs = std::filesystem;

bool has_control_character(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A string value: a backslash is the escape character, so it is doubled.
std::string escape_string(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

Result<void> check_path(std::string_view what, std::string_view path) {
    if (path.empty() || path.front() != '/')
        return make_error(std::string(what) + " is not an absolute path");
    if (has_control_character(path))
        return make_error(std::string(what) + " holds a control character");
    return {};
}

Result<std::string> read_bounded(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return make_error("cannot read " + path.native());
    std::string text(max_desktop_entry_size + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > max_desktop_entry_size)
        return make_error(path.native() + " is larger than a desktop entry can be");
    return text;
}

// Runs update-desktop-database on `folder`; false when it is not installed or failed.
bool update_desktop_database(const std::string& folder) {
    std::vector<std::string> arguments = {"update-desktop-database", "--quiet", folder};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::string exec_argument(std::string_view path) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string argument;
    if (path.find_first_of(reserved) == std::string_view::npos) {
        argument = path;
    } else {
        argument = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                argument += '\\';
            argument += c;
        }
        argument += '"';
    }
    std::string coded;
    for (char c : argument) {
        coded += c;
        if (c == '%')
            coded += '%';
    }
    return escape_string(coded);
}

Result<std::string> entry_for_folder(std::string_view entry, std::string_view executable,
                                     std::string_view icon) {
    if (auto ok = check_path("the program's path", executable); !ok)
        return std::unexpected(ok.error());
    if (auto ok = check_path("the icon's path", icon); !ok)
        return std::unexpected(ok.error());
    std::string out;
    bool exec_seen = false;
    while (!entry.empty()) {
        const auto end = entry.find('\n');
        std::string_view line = entry.substr(0, end);
        entry = end == std::string_view::npos ? std::string_view{} : entry.substr(end + 1);
        if (line.starts_with("Exec=")) {
            // The program is the value's first word (the folder's entry names it unquoted); the
            // arguments after it, "-- %u", stay as they are.
            std::string_view value = line.substr(5);
            const auto space = value.find(' ');
            std::string_view rest = space == std::string_view::npos ? "" : value.substr(space);
            out += "Exec=" + exec_argument(executable) + std::string(rest) + "\n";
            exec_seen = true;
        } else if (line.starts_with("Icon=")) {
            out += "Icon=" + escape_string(icon) + "\n";
        } else {
            out += std::string(line) + "\n";
        }
    }
    if (!exec_seen)
        return make_error("the desktop entry has no Exec= line");
    return out;
}

Result<InstalledEntry> install_folder_desktop_entry(const std::string& executable,
                                                    std::string_view identifier) {
    const fs::path folder = fs::path(executable).parent_path();
    const std::string name = std::string(identifier) + ".desktop";
    const fs::path icon = folder / "icons" / "velto.png";
    std::error_code ec;
    if (!fs::is_regular_file(folder / name, ec) || !fs::is_regular_file(icon, ec))
        return make_error(folder.native() + " is not an application folder (it has no " + name +
                          " and icons/velto.png)");
    auto entry = read_bounded(folder / name);
    if (!entry)
        return std::unexpected(entry.error());
    auto text = entry_for_folder(*entry, executable, icon.native());
    if (!text)
        return std::unexpected(text.error());

    fs::path data_home;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        data_home = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        data_home = fs::path(home) / ".local" / "share";
    else
        return make_error("neither XDG_DATA_HOME nor HOME names a folder");
    const fs::path applications = data_home / "applications";
    fs::create_directories(applications, ec);
    if (ec)
        return make_error("cannot create " + applications.native() + ": " + ec.message());

    // Written beside and renamed over, so the desktop never reads half an entry.
    const fs::path target = applications / name;
    const fs::path partial = applications / ("." + name + "." + std::to_string(::getpid()));
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << *text;
        out.close();
        if (!out) {
            fs::remove(partial, ec);
            return make_error("cannot write " + partial.native());
        }
    }
    fs::permissions(partial, fs::perms(0644), ec);
    fs::rename(partial, target, ec);
    if (ec) {
        const std::string reason = ec.message();
        fs::remove(partial, ec);
        return make_error("cannot write " + target.native() + ": " + reason);
    }
    return InstalledEntry{target.native(), update_desktop_database(applications.native())};
}

} // namespace velto::app
