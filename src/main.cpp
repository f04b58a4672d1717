// The program's entry: a small launcher that links no user-interface library.
//
// It answers --version and --help, then takes the single-instance decision before GTK and
// WebKitGTK are loaded at all, so a second launch hands its arguments over and exits with status
// 0 in a few milliseconds, with no window, menu, listener or update check. Only a launch that goes
// on loads the program itself, the module beside this executable, and hands it the decision (the
// listening socket, if any), which the single-instance service adopts when it initialises.

#include "base/log.h"
#include "base/process.h"
#include "kiln/plugins/single_instance/protocol.h"
#include "app/version_info.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char ui_module_name[] = "velto-desktop-ui.so";
constexpr char ui_entry_name[] = "velto_ui_main";
using UiEntry = int (*)(int argc, char** argv, int role, int listen_fd);

std::string module_path() {
    std::string path = velto::own_executable_path();
    if (path.empty())
        return ui_module_name;
    auto slash = path.rfind('/');
    return path.substr(0, slash + 1) + ui_module_name;
}

} // namespace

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

    velto::prepare_process();
    namespace si = velto::kiln::single_instance;
    si::Decision decision = si::decide(si::socket_path(velto::app::instance_identifier()),
                                       [&] { return si::encode_own_message(argc, argv); });
    if (decision.role == si::Role::HandedOver)
        return 0;
    // A second launch will open a second window; this line is the only word of why.
    if (decision.role == si::Role::Unprotected)
        velto::log::warn("single-instance",
                         "running without single-instance protection: " + decision.reason);

    const std::string path = module_path();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = module ? reinterpret_cast<UiEntry>(::dlsym(module, ui_entry_name)) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "error while running the application: cannot load %s: %s\n",
                     path.c_str(), ::dlerror());
        return 1;
    }
    return entry(argc, argv, static_cast<int>(decision.role), decision.listener.release());
}
