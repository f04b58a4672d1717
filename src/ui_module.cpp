// The program's user interface as a module that the launcher (main.cpp) loads once it has decided
// that this launch goes on. It makes the GTK backend that the program (src/app) runs on. The
// launcher's single-instance decision is adopted before start-up, so the service registered first
// initialises from it instead of deciding again.

#include "app/settings/shell_settings.h"
#include "app/startup.h"
#include "kiln/gtk/gtk_backend.h"
#include "kiln/gtk/rendering.h"
#include "kiln/plugins/single_instance/single_instance_plugin.h"

namespace {

std::unique_ptr<velto::kiln::Backend> make_gtk_backend() {
    const velto::kiln::ShellSettings settings = velto::app::program_shell_settings();
    velto::kiln::gtk::Options options;
    options.application_id = settings.identity.identifier;
    options.start_page_target = settings.start_page_target;
    options.application_name = settings.identity.product_name;
    options.trusted_test_certificate = settings.trusted_test_certificate;
    options.state_folder = velto::app::application_data_folder();
    return velto::kiln::gtk::make_backend(std::move(options));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int velto_ui_main(int argc, char** argv, int role,
                                                                    int listen_fd) {
    // Before GTK initialises and before any thread starts: it may set GTK's renderer variable.
    velto::kiln::gtk::prepare_rendering();
    namespace si = velto::kiln::single_instance;
    si::Decision decision;
    decision.role = static_cast<si::Role>(role);
    decision.listener = velto::UniqueFd(listen_fd);
    si::adopt_launch_decision(std::move(decision));
    return velto::app::run(argc, argv, make_gtk_backend);
}
