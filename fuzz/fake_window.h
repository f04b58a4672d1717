#pragma once
// The window a loopback request or a deep link acts on, for the fuzz targets: it answers
// current_url() with a fixed value and records what it was asked to do.

#include "oauth_loopback/window_ops.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace velto::fuzz {

class FakeWindow : public oauth_loopback::WindowOps {
public:
    explicit FakeWindow(std::optional<std::string> url) : m_url(std::move(url)) {}
    bool find_main() override { return true; }
    std::optional<std::string> current_url() override { return m_url; }
    void bring_forward() override { calls.push_back("bring_forward"); }
    void navigate(const std::string& url) override { navigations.push_back(url); }

    std::vector<std::string> calls;
    std::vector<std::string> navigations;

private:
    std::optional<std::string> m_url;
};

// What the `main` window may be showing when the input arrives, picked by one input byte.
inline std::optional<std::string> current_url_for(unsigned char pick, const std::string& web_app) {
    switch (pick % 5) {
    case 0:
        return web_app + "/home";
    case 1:
        return "http://localhost:1420/";
    case 2:
        return "kiln://localhost/index.html";
    case 3:
        return "https://accounts.example.com/signin";
    default:
        return std::nullopt;
    }
}

[[noreturn]] inline void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

} // namespace velto::fuzz
