#include "app/main_window.h"

namespace velto::app {

namespace {
const std::string main_label = "main";
}

bool MainWindow::find_main() {
    return m_app.get_window(main_label).has_value();
}

std::optional<std::string> MainWindow::current_url() {
    auto window = m_app.get_window(main_label);
    if (!window)
        return std::nullopt;
    auto url = window->url();
    if (!url)
        return std::nullopt;
    return std::move(*url);
}

void MainWindow::bring_forward() {
    if (auto window = m_app.get_window(main_label))
        window->bring_forward();
}

void MainWindow::navigate(const std::string& url) {
    if (auto window = m_app.get_window(main_label))
        window->navigate(url);
}

} // namespace velto::app
