// One update pipeline run, as the client does it: download into memory, verify, extract.
//
//   bench_update_pipeline URL SIGNATURE_BASE64 PUBKEY_BASE64 CA_FILE DIR
//
// Prints the seconds taken; run.py measures peak memory around it.

#include "update_service/extract.h"
#include "update_service/updater.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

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
    velto::update::UpdateOffer offer;
    offer.download_url = argv[1];
    offer.signature = read(argv[2]);
    offer.public_key = read(argv[3]);
    offer.request.ca_file = argv[4];
    auto start = std::chrono::steady_clock::now();
    auto package = velto::update::download(offer, {}, {});
    if (!package) {
        std::fprintf(stderr, "%s\n", package.error().message().c_str());
        return 1;
    }
    std::chrono::duration<double> fetched = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "download+verify %.3f s\n", fetched.count());
    if (auto r = velto::update::extract_package(package->bytes(), argv[5]); !r) {
        std::fprintf(stderr, "%s\n", r.error().message().c_str());
        return 1;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    return 0;
}
