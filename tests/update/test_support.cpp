/*
 * Gives the update tests real files, processes and sockets to work with. Archives and signatures
 * come from outside programs: the input is written to a temporary folder, `run_command` runs the
 * tool, and the result is read back before the folder goes away. The HTTPS or HTTP server is a
 * child process that takes its routes from a file, reports its port through a pipe and logs
 * requests to a file that the test reads later. Set-up failures mostly throw, which ends the test
 * at once, while clean-up ignores errors.
 */
#include "test_support.h"

#include "config/config.h"
#include "update/base64.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Declared by hand, as POSIX asks of programs that use it. Passing it to the spawn calls lets the
// children inherit the test's environment.
extern char** environ;

namespace velto::update::testing {

TempDir::TempDir() {
    // `mkdtemp` replaces the X characters in place, so it needs a string it can write to, and
    // `pattern` holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "velto-update-test-XXXXXX").native();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    // `mkdtemp` creates the folder with mode 0700, so other users could not enter it without this.
    fs::permissions(m_path, fs::perms(0755));
}

TempDir::~TempDir() {
    std::error_code ec;
    // Folders left read-only by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The form with an error code is used because an exception leaving a destructor would end the
    // program.
    fs::remove_all(m_path, ec);
}

// A file that cannot be opened reads as an empty string, with no error. `requests` depends on this
// while no log exists yet.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view data, fs::perms perms) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), data.size());
    // Sets the exact mode whatever the umask is, for a new file as well as one that was there
    // before.
    fs::permissions(p, perms);
}

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

PackageFile package_file(std::span<const std::uint8_t> bytes) {
    auto file = PackageFile::create(fs::temp_directory_path());
    if (!file || !file->append(bytes))
        throw std::runtime_error("cannot write a package file");
    return std::move(*file);
}

std::string contents(const PackageFile& file) {
    std::string out(file.size(), '\0');
    // Reads from offset 0 without moving the file position, so code that shares the descriptor is
    // not disturbed. A short read counts as a failure.
    if (::pread(file.fd(), out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
        throw std::runtime_error("cannot read a package file");
    return out;
}

// Waits for the command to end. The result is -1 both when it could not be started and when a
// signal ended it, so callers need only compare with 0.
int run_command(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer to the strings in `argv` and are valid only as long as those stay
    // unchanged.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path source_dir() {
    return VELTO_SOURCE_DIR;
}
fs::path test_data_dir() {
    return VELTO_TEST_DATA_DIR;
}
std::string test_ca_file() {
    return config::Config::get().test_ca_file;
}
std::string test_public_key() {
    std::string s = read_file(source_dir() / "tests/keys/test.pub.b64");
    // Base64 files usually end in a line break, which the decoder refuses as `Invalid symbol 10`.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The entries travel to the script as a JSON file. The archive is loaded into memory before `dir`
// is destroyed, which deletes it.
std::vector<std::uint8_t> make_archive(const nlohmann::json& entries, const std::string& format) {
    TempDir dir;
    write_file(dir / "entries.json", entries.dump());
    int rc = run_command(
        {VELTO_TEST_PYTHON, (source_dir() / "tests/update/make_archive.py").native(),
         (dir / "out.tar.gz").native(), (dir / "entries.json").native(), "--format", format});
    if (rc != 0)
        throw std::runtime_error("make_archive.py failed");
    return bytes_of(read_file(dir / "out.tar.gz"));
}

// Needs the `minisign` program on the PATH. The trusted comment is fixed, so it does not vary
// between runs.
std::string sign(std::span<const std::uint8_t> data, bool legacy) {
    TempDir dir;
    write_file(dir / "package",
               std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    std::vector<std::string> argv = {"minisign", "-S",
                                     "-s",       (source_dir() / "tests/keys/test.key").native(),
                                     "-m",       (dir / "package").native(),
                                     "-x",       (dir / "package.minisig").native(),
                                     "-t",       "test package"};
    if (legacy)
        argv.push_back("-l");
    if (run_command(argv) != 0)
        throw std::runtime_error("minisign -S failed");
    std::string sig = read_file(dir / "package.minisig");
    return base64_encode(sig);
}

// Starts the server and returns once it has printed its port, so a test can connect straight away.
StandInServer::StandInServer(const nlohmann::json& routes, int port, Transport transport)
    : m_transport(transport) {
    write_file(m_dir / "routes.json", routes.dump());
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and its copy of the read end is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = {
        VELTO_TEST_PYTHON,
        (source_dir() / "tests/update/stand_in_server.py").native(),
        (m_dir / "routes.json").native(),
        "--port",
        std::to_string(port),
        "--log",
        (m_dir / "requests.log").native(),
        "--cert",
        test_ca_file()};
    if (transport == Transport::PlainHttp)
        argv.push_back("--plain");
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, VELTO_TEST_PYTHON, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the read loop: while the parent held a write end, the loop would never see
    // the end of the pipe if the child died without printing.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start the stand-in server");
    }
    m_pid = pid;
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    // No output means the child ended early. That becomes 0, which is never a real listening port.
    m_port = line.empty() ? 0 : std::stoi(line);
    if (m_port == 0)
        throw std::runtime_error("the stand-in server did not start");
}

StandInServer::~StandInServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Waiting reaps the child and also makes sure it has ended before `m_dir`, destroyed after
        // this body, removes its files.
        waitpid(m_pid, nullptr, 0);
    }
}

std::string StandInServer::url(const std::string& path) const {
    return (m_transport == Transport::PlainHttp ? "http" : "https") + std::string("://127.0.0.1:") +
           std::to_string(m_port) + path;
}

// Reads the log afresh on each call, one JSON object per line, so later calls also return newer
// requests.
std::vector<nlohmann::json> StandInServer::requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(m_dir / "requests.log"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    return out;
}

// The port in `addr` is left at 0, which makes the system pick a free one. `getsockname` then
// reads which one it was, and closing the socket leaves it without a listener.
int unused_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

} // namespace velto::update::testing
