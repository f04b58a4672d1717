// One update pipeline run, as the client does it: download (streamed into a package file beside
// the install path and hashed on the way), verify, extract.
//
//   bench_update_pipeline URL SIGNATURE_BASE64 PUBKEY_BASE64 CA_FILE DIR
//
// DIR stands for the install path's parent: the package file goes there and the package is
// extracted into DIR/out. Prints the seconds taken and the peak resident memory above the
// resident memory just before the download, in bytes (from VmHWM and VmRSS).

#include "update/extract.h"
#include "update/updater.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A figure in kB from /proc/self/status, in bytes.
long long status_bytes(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field))
            return std::stoll(line.substr(std::string(field).size())) * 1024;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s URL SIGNATURE PUBKEY CA_FILE DIR\n", argv[0]);
        return 2;
    }
    auto read = [](const char* path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        std::string t = s.str();
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
            t.pop_back();
        return t;
    };
    const std::filesystem::path dir = argv[5];
    velto::update::UpdateOffer offer;
    offer.download_url = argv[1];
    offer.signature = read(argv[2]);
    offer.public_key = read(argv[3]);
    offer.request.ca_file = argv[4];
    offer.install_path = dir / "Velto";
    std::filesystem::create_directories(dir / "out");
    const long long idle = status_bytes("VmRSS:");
    auto start = std::chrono::steady_clock::now();
    auto package = velto::update::download(offer, {}, {});
    if (!package) {
        std::fprintf(stderr, "%s\n", package.error().message().c_str());
        return 1;
    }
    std::chrono::duration<double> fetched = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "download+verify %.3f s\n", fetched.count());
    if (auto r = velto::update::extract_package(package->file(), dir / "out"); !r) {
        std::fprintf(stderr, "%s\n", r.error().message().c_str());
        return 1;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f %lld\n", took.count(), status_bytes("VmHWM:") - idle);
    return 0;
}
