// update-tool: what the people who publish releases run before publishing, built on the client's
// own update service so that it accepts and refuses exactly what a client would.
//
//   update-tool verify PACKAGE SIGNATURE PUBKEY
//   update-tool extract PACKAGE SIGNATURE PUBKEY DIR
//   update-tool manifest FILE --current VERSION [--target KEY]
//
// SIGNATURE and PUBKEY are base64 text as the manifest and the configuration carry them, or the
// .minisig / .pub files as minisign writes them. Exit status 0 only on success.

#include "update/base64.h"
#include "update/extract.h"
#include "update/manifest.h"
#include "update/updater.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velto::update;

int usage() {
    std::cerr << "usage: update-tool verify PACKAGE SIGNATURE PUBKEY\n"
                 "       update-tool extract PACKAGE SIGNATURE PUBKEY DIR\n"
                 "       update-tool manifest FILE --current VERSION [--target KEY]\n";
    return 2;
}

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A file written by minisign is turned into the base64 text the client receives; anything else
// (a file holding base64, or the text itself) is taken as that text.
std::string as_base64_text(const std::string& argument) {
    std::string content;
    std::error_code ec;
    if (!fs::is_regular_file(argument, ec) || !read_file(argument, content))
        return argument;
    if (content.starts_with("untrusted comment:"))
        return base64_encode(content);
    return trim(content);
}

int fail(const std::string& message) {
    std::cout << message << "\n";
    return 1;
}

// The package goes the client's way: streamed into a package file, hashed on the way, verified.
velto::update::UpdateResult<VerifiedPackage>
verify_file(const std::string& package, const std::string& signature, const std::string& key) {
    std::ifstream in(package, std::ios::binary);
    if (!in)
        return update_error(UpdateErrc::IoFailure, "cannot read " + package);
    auto file = PackageFile::create(package_folder({}));
    if (!file)
        return std::unexpected(file.error());
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        auto n = static_cast<size_t>(in.gcount());
        if (n == 0)
            break;
        if (auto r = file->append({reinterpret_cast<const std::uint8_t*>(block.data()), n}); !r)
            return std::unexpected(r.error());
    }
    if (in.bad())
        return update_error(UpdateErrc::IoFailure, "cannot read " + package);
    return verify_package(std::move(*file), as_base64_text(signature), as_base64_text(key));
}

int verify(const std::vector<std::string>& args) {
    if (args.size() != 3)
        return usage();
    auto verified = verify_file(args[0], args[1], args[2]);
    if (!verified)
        return fail(verified.error().message());
    std::cout << "OK\n";
    return 0;
}

int extract(const std::vector<std::string>& args) {
    if (args.size() != 4)
        return usage();
    auto verified = verify_file(args[0], args[1], args[2]);
    if (!verified)
        return fail(verified.error().message());
    fs::path dir = args[3];
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec)))
        return fail(dir.native() + " already exists; name a new folder");
    if (!fs::create_directories(dir, ec))
        return fail("cannot create " + dir.native() + ": " + ec.message());
    if (auto r = extract_package(verified->file(), dir); !r) {
        // The client removes a half-written extraction folder too.
        fs::remove_all(dir, ec);
        return fail(r.error().message());
    }
    std::cout << "OK\n";
    return 0;
}

int manifest(const std::vector<std::string>& args) {
    std::string file, current, target;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--current" && i + 1 < args.size())
            current = args[++i];
        else if (args[i] == "--target" && i + 1 < args.size())
            target = args[++i];
        else if (file.empty() && !args[i].starts_with("--"))
            file = args[i];
        else
            return usage();
    }
    if (file.empty() || current.empty())
        return usage();
    auto running = SemVer::parse(current);
    if (!running)
        return fail("--current: " + running.error().message());
    std::string body;
    if (!read_file(file, body))
        return fail("cannot read " + file);
    auto json = parse_json_body(body);
    if (!json)
        return fail(json.error().message());
    auto read = read_manifest(body, std::move(*json));
    if (!read)
        return fail(read.error().message());
    std::optional<std::string> override_target;
    if (!target.empty())
        override_target = target;
    auto package =
        choose_package(*read, override_target, MachineIdentity::current().platform_keys());
    if (!package)
        return fail(package.error().message());
    std::cout << "version: " << read->version.to_string() << "\n";
    if (read->pub_date) {
        auto date = read->pub_date->format();
        std::cout << "date: " << (date ? *date : "Failed to format date") << "\n";
    }
    std::cout << "url: " << package->url << "\n";
    if (read->notes)
        std::cout << "notes: " << *read->notes << "\n";
    std::cout << (is_newer(*running, *read) ? "offered" : "not offered") << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "verify")
        return verify(args);
    if (command == "extract")
        return extract(args);
    if (command == "manifest")
        return manifest(args);
    return usage();
}
