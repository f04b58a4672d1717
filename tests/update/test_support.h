#pragma once
// Helpers shared by the update service tests: temporary folders, files, the stand-in HTTPS
// server, test-time archives and signatures made with the throwaway test key.

#include "update/package_file.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velto::update::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& s) const { return m_path / s; }

private:
    fs::path m_path;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view data, fs::perms perms = fs::perms(0644));
std::vector<std::uint8_t> bytes_of(std::string_view s);
// A package file (in the temporary folder) holding `bytes`, and the bytes a package file holds.
PackageFile package_file(std::span<const std::uint8_t> bytes);
std::string contents(const PackageFile& file);

// Runs a command; its exit status.
int run_command(const std::vector<std::string>& argv);

fs::path source_dir();
fs::path test_data_dir();
std::string test_ca_file();
std::string test_public_key(); // base64 of tests/keys/test.pub

// A gzip tar built by make_archive.py from the entries (see there).
std::vector<std::uint8_t> make_archive(const nlohmann::json& entries,
                                       const std::string& format = "gnu");

// base64 of the .minisig that `minisign -S` writes for `data` with the test key (pre-hashed), or
// the legacy form.
std::string sign(std::span<const std::uint8_t> data, bool legacy = false);

enum class Transport { Https, PlainHttp };

// The stand-in HTTPS server (or plain HTTP, as somewhere a redirect must not lead), stopped when
// destroyed. Routes as stand_in_server.py describes them.
class StandInServer {
public:
    explicit StandInServer(const nlohmann::json& routes, int port = 0,
                           Transport transport = Transport::Https);
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::string url(const std::string& path) const;
    // The requests served so far: {"path", "headers"}.
    [[nodiscard]] std::vector<nlohmann::json> requests() const;

private:
    TempDir m_dir;
    Transport m_transport;
    int m_pid = -1;
    int m_port = 0;
};

// A loopback port on which nothing listens.
int unused_port();

} // namespace velto::update::testing
