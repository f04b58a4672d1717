// The program's entry: a small launcher that links no user-interface library.
//
// It answers --version and --help, then takes the single-instance decision before GTK and
// WebKitGTK are loaded at all, so a second launch hands its arguments over and exits with status
// 0 in a few milliseconds, with no window, menu, listener or update check. Only a launch that goes
// on loads the program itself, the module beside this executable, and hands it the decision (the
// listening socket, if any), which the single-instance service adopts when it initialises.

#include "app/desktop_entry.h"
#include "app/version_info.h"
#include "base/log.h"
#include "base/process.h"
#include "kiln/plugins/single_instance/protocol.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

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

int install_desktop_entry() {
    const std::string executable = velto::own_executable_path();
    auto installed =
        velto::app::install_folder_desktop_entry(executable, velto::app::instance_identifier());
    if (!installed) {
        std::fprintf(stderr, "velto-desktop: cannot install the desktop entry: %s\n",
                     installed.error().message().c_str());
        return 1;
    }
    std::printf("Installed %s\n", installed->path.c_str());
    if (!installed->database_updated)
        std::fprintf(stderr,
                     "velto-desktop: update-desktop-database (desktop-file-utils) did not run; "
                     "until it does, some desktops will not open velto: links with this program\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Options come before "--"; what follows it (the form the desktop entry uses) and any
    // argument that does not start with '-' is a URL for the program. An unknown option is
    // refused here rather than handed over, so that a typo never reaches the running window.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument.size() < 2 || argument[0] != '-')
            continue;
        if (argument == "--version") {
            std::puts(velto::app::version_line().c_str());
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            std::printf("Usage: %s [--version | --help | --install-desktop-entry]\n"
                        "       %s [--] [URL...]\n"
                        "\n"
                        "Starts %s. A second launch brings the running window forward and exits.\n"
                        "A velto: URL after -- (the form the desktop entry uses) opens that page,\n"
                        "in the running window if there is one.\n"
                        "\n"
                        "  --version                 print the version and exit\n"
                        "  --help                    print this help and exit\n"
                        "  --install-desktop-entry   (application folder) add this folder's\n"
                        "                            program to the desktop's applications and\n"
                        "                            as the velto: handler, then exit\n"
                        "  --                        end of the options: the arguments after it\n"
                        "                            are URLs\n",
                        argv[0], argv[0], velto::app::version_line().c_str());
            return 0;
        }
        if (argument == "--install-desktop-entry")
            return install_desktop_entry();
        // Bounded: the option is echoed back, and it could be anything.
        std::fprintf(stderr, "%s: unknown option '%.100s'\nTry '%s --help'.\n", argv[0], argv[i],
                     argv[0]);
        return 2;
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
