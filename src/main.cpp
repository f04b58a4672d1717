// The program's entry: answers --version and --help before anything else starts, then hands over
// to the start-up in src/lib.

#include "lib/startup.h"
#include "lib/version_info.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts(velto::app::version_line().c_str());
        return 0;
    }
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: %s [--version | --help]\n"
                    "\n"
                    "Starts %s. A second launch brings the running window forward and exits.\n"
                    "\n"
                    "  --version   print the version and exit\n"
                    "  --help      print this help and exit\n",
                    argv[0], velto::app::version_line().c_str());
        return 0;
    }
    return velto::app::run(argc, argv);
}
