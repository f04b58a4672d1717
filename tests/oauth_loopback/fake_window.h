#pragma once
// Records the window operations the listener issues, in order, and answers current_url() with a
// chosen value. Safe to use from the serving thread while the test thread reads it afterwards.

#include "config/config.h"
#include "oauth_loopback/callback_target.h"
#include "oauth_loopback/window_ops.h"

#include <mutex>
#include <string>
#include <vector>

namespace velto::oauth_loopback::testing {

// The origins this build's program hands sign-ins to.
inline const HandOverOrigins& configured_origins() {
    static const HandOverOrigins origins{config::Config::get().web_app_origin,
                                         config::Config::get().staging_origin,
                                         config::Config::get().development_origins};
    return origins;
}

class FakeWindow : public WindowOps {
public:
    explicit FakeWindow(std::optional<std::string> url = std::nullopt, bool present = true)
        : m_url(std::move(url)), m_present(present) {}

    bool find_main() override { return m_present; }
    std::optional<std::string> current_url() override {
        record("url");
        return m_present ? m_url : std::nullopt;
    }
    // Recorded as its three steps, the order the user sees them in.
    void bring_forward() override {
        record("show");
        record("unminimize");
        record("focus");
    }
    void navigate(const std::string& url) override { record("navigate " + url); }

    std::vector<std::string> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The calls that change the window, without the URL reads.
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (auto& c : calls())
            if (c != "url")
                out.push_back(c);
        return out;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::optional<std::string> m_url;
    bool m_present;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace velto::oauth_loopback::testing
