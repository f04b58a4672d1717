// The program's user interface as a module that the launcher (main.cpp) loads once it has decided
// that this launch goes on. The launcher's single-instance decision is adopted before start-up, so
// the service registered first initialises from it instead of deciding again.

#include "kiln/gtk/rendering.h"
#include "kiln/plugins/single_instance/single_instance_plugin.h"
#include "app/startup.h"

extern "C" __attribute__((visibility("default"))) int velto_ui_main(int argc, char** argv, int role,
                                                                    int listen_fd) {
    // Before GTK initialises and before any thread starts: it may set GTK's renderer variable.
    velto::kiln::gtk::prepare_rendering();
    namespace si = velto::kiln::single_instance;
    si::Decision decision;
    decision.role = static_cast<si::Role>(role);
    decision.listener = velto::UniqueFd(listen_fd);
    si::adopt_launch_decision(std::move(decision));
    return velto::app::run(argc, argv);
}
