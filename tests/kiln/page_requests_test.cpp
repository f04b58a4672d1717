// Rules for page requests beyond navigation: which pages are the application's, download names,
// the crashed-page limiter and the offline card's retry address.

#include "kiln/page_requests.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace velto::kiln {
namespace {

TEST(PageRequests, ApplicationPages) {
    const std::vector<std::string> origins = {"https://app.velto.io", "https://127.0.0.1:47443"};
    struct Row {
        const char* url;
        bool own;
    };
    const Row rows[] = {
        {"https://app.velto.io/", true},
        {"https://APP.velto.io/feed?x=1#y", true},
        {"https://app.velto.io:443/a", true},
        {"https://127.0.0.1:47443/posts", true},
        {"kiln://localhost/index.html?retry=x", true},
        {"kiln://localhost", true},
        // Another scheme, port or host is another origin.
        {"http://app.velto.io/", false},
        {"https://app.velto.io:8443/", false},
        {"https://127.0.0.1:47444/", false},
        {"https://app.velto.io.evil.example/", false},
        {"https://evil.example/?https://app.velto.io", false},
        {"kiln://elsewhere/index.html", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(is_application_page(row.url, origins), row.own);
    }
}

TEST(PageRequests, OfflineRetryUrlCarriesTheWholeFailedUrl) {
    // Everything that would end or split the query parameter is encoded: URLSearchParams gives
    // back exactly the failed URL.
    EXPECT_EQ(offline_retry_url("https://app.velto.io/a b?x=1&y=2+3#frag"),
              "kiln://localhost/index.html?retry="
              "https%3A%2F%2Fapp.velto.io%2Fa%20b%3Fx%3D1%26y%3D2%2B3%23frag");
    EXPECT_TRUE(is_embedded_page(offline_retry_url("https://app.velto.io/")));
}

TEST(PageRequests, SafeDownloadNames) {
    struct Row {
        std::string suggested;
        std::string name;
    };
    const std::vector<Row> rows = {
        {"report.csv", "report.csv"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {"a\nb\tc\x7f.txt", "abc.txt"},
        {"...", "download"},
        {"", "download"},
        {"dir/", "download"},
        {"  name.pdf . ", "name.pdf"},
        {"Bericht für März.pdf", "Bericht für März.pdf"},
        // Long names keep their extension and stay whole UTF-8.
        {std::string(300, 'a') + ".csv", std::string(196, 'a') + ".csv"},
        // The cut would fall inside "é": only whole characters remain.
        {std::string(195, 'a') + "\xC3\xA9\xC3\xA9.csv", std::string(195, 'a') + ".csv"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.suggested);
        EXPECT_EQ(safe_download_name(row.suggested), row.name);
    }
}

TEST(PageRequests, UniqueDownloadNames) {
    struct Row {
        std::string name;
        std::set<std::string> taken;
        std::string unique;
    };
    const std::vector<Row> rows = {
        {"report.csv", {}, "report.csv"},
        {"report.csv", {"report.csv"}, "report (1).csv"},
        {"report.csv", {"report.csv", "report (1).csv"}, "report (2).csv"},
        // A gap is filled.
        {"report.csv", {"report.csv", "report (2).csv"}, "report (1).csv"},
        {"backup.tar.gz", {"backup.tar.gz"}, "backup (1).tar.gz"},
        {"README", {"README"}, "README (1)"},
        {"v1.2 notes.txt", {"v1.2 notes.txt"}, "v1.2 notes (1).txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto unique = unique_download_name(
            row.name, [&](const std::string& candidate) { return row.taken.contains(candidate); });
        ASSERT_TRUE(unique);
        EXPECT_EQ(*unique, row.unique);
    }
    // A folder where every name is taken gives up instead of looping for ever.
    EXPECT_FALSE(unique_download_name("x.csv", [](const std::string&) { return true; }));
}

TEST(PageRequests, ClaimedDownloadFilesNeverGoThroughLinks) {
    namespace fs = std::filesystem;
    const fs::path root =
        fs::temp_directory_path() / ("velto-downloads-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path folder = root / "Downloads";
    const fs::path outside = root / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    std::ofstream(outside / "precious.txt") << "the user's own";
    const auto read = [](const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    struct Row {
        const char* what;
        std::vector<std::pair<std::string, fs::path>> links; // name in the folder -> target
        std::set<std::string> reserved;
        std::string claimed;
    };
    const std::vector<Row> rows = {
        {"nothing there", {}, {}, "report.csv"},
        {"a link to a user's file",
         {{"report.csv", outside / "precious.txt"}},
         {},
         "report (1).csv"},
        {"a link that leads nowhere", {{"report.csv", outside / "new.txt"}}, {}, "report (1).csv"},
        {"a link under the intermediate name",
         {{"report.csv.wkdownload", outside / "precious.txt"}},
         {},
         "report (1).csv"},
        {"a dangling intermediate and a reserved name",
         {{"report.csv.wkdownload", outside / "new.txt"}},
         {"report (1).csv"},
         "report (2).csv"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [name, target] : row.links)
            fs::create_symlink(target, folder / name);
        const auto claimed =
            claim_download_file(folder.string(), "report.csv", [&](const std::string& candidate) {
                return row.reserved.contains(candidate);
            });
        ASSERT_TRUE(claimed) << claimed.error().message();
        EXPECT_EQ(*claimed, row.claimed);
        // The claim is a plain empty file of its own, and nothing outside changed or appeared.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / *claimed)));
        EXPECT_EQ(fs::file_size(folder / *claimed), 0u);
        EXPECT_EQ(read(outside / "precious.txt"), "the user's own");
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "new.txt")));
        for (const auto& [name, target] : row.links)
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / name)));
    }
    // A folder that cannot be written gives an error, not a name.
    EXPECT_FALSE(claim_download_file((root / "missing").string(), "report.csv",
                                     [](const std::string&) { return false; }));
    fs::remove_all(root);
}

TEST(PageRequests, CrashLimiterReloadsOnceThenAsks) {
    using namespace std::chrono_literals;
    CrashLimiter limiter;
    const auto t0 = CrashLimiter::Clock::time_point{} + 1h;
    struct Step {
        std::chrono::seconds at;
        CrashLimiter::Action action;
    };
    const Step steps[] = {
        {0s, CrashLimiter::Action::Reload},
        {30s, CrashLimiter::Action::AskUser}, // 30 s after the first
        {80s, CrashLimiter::Action::AskUser}, // 50 s after the one before
        {200s, CrashLimiter::Action::Reload}, // a quiet two minutes heals again
        {261s, CrashLimiter::Action::Reload}, // 61 s later: not within the minute
        {262s, CrashLimiter::Action::AskUser},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(limiter.on_crash(t0 + step.at), step.action);
    }
}

} // namespace
} // namespace velto::kiln
