#pragma once
// The `main` window as the sign-in code sees it: oauth_loopback::WindowOps over the application
// handle. Each operation looks the window up afresh; requests from other threads are posted to
// the main thread in call order by the handle. Cheap to create; safe from any thread.

#include "kiln/app_handle.h"
#include "oauth_loopback/window_ops.h"

namespace velto::app {

class MainWindow final : public oauth_loopback::WindowOps {
public:
    explicit MainWindow(kiln::AppHandle app) : m_app(std::move(app)) {}

    bool find_main() override;
    std::optional<std::string> current_url() override;
    void bring_forward() override;
    void navigate(const std::string& url) override;

private:
    kiln::AppHandle m_app;
};

} // namespace velto::app
