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

// Checks the rules that decide which URLs count as the application's own, how the offline card's
// address and text are built, how download names are cleaned and claimed, and when a crashed page
// is reloaded. Most tests walk a table of rows, where a row holds an input and its expected result
// and a trace names the row that failed. The card tests build on each other's functions: a failed
// URL is encoded into the embedded page's query, and the page reports back through its fragment.
// The claim test works on a real folder tree that it empties between rows, and the crash test
// feeds one limiter in time order, so its steps depend on those before them.
TEST(PageRequests, ApplicationPages) {
    const std::vector<std::string> origins = {"https://app.velto.io", "https://127.0.0.1:47443"};
    struct Row {
        const char* url;
        bool own;
    };
    // Origins are compared after parsing, not as text: an upper-case host and an explicit :443
    // still match the first entry. A plain prefix test would wrongly accept
    // app.velto.io.evil.example, and a substring test would accept the URL that only mentions the
    // origin in its query.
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

// The failed URL has its own ?, & and #, so without encoding the card would read only part of it.
// With "x=1&y=2+3#frag" left raw, the retry value would end at the first & and the fragment would
// belong to the card's URL. The + becomes %2B because a query parser turns a bare + into a space.
TEST(PageRequests, OfflineRetryUrlCarriesTheWholeFailedUrl) {
    // Everything that would end or split the query parameter is encoded: URLSearchParams gives
    // back exactly the failed URL.
    EXPECT_EQ(offline_retry_url("https://app.velto.io/a b?x=1&y=2+3#frag"),
              "kiln://localhost/index.html?retry="
              "https%3A%2F%2Fapp.velto.io%2Fa%20b%3Fx%3D1%26y%3D2%2B3%23frag");
    // Carrying another URL inside the query must not change which page the address names: it is
    // still the embedded one.
    EXPECT_TRUE(is_embedded_page(offline_retry_url("https://app.velto.io/")));
}

// Each row lists phrases the text must contain and phrases it must not, so wording around them can
// change freely. The search is case-sensitive, which lets "issued for" inside a sentence be told
// apart from the separate sentence that starts with "Issued for".
TEST(PageRequests, CertificateProblemSaysWhyWithNamesAndDates) {
    using P = CertificateProblem;
    // One certificate can have several problems at once, so the report holds them as a bit mask
    // and this joins the flags with OR. An empty list would give 0, which means no problem.
    const auto bits = [](std::initializer_list<P> problems) {
        unsigned out = 0;
        for (auto p : problems)
            out |= static_cast<unsigned>(p);
        return out;
    };
    // 2026-01-01 00:00 and 2026-06-30 12:30 UTC.
    constexpr std::int64_t jan = 1767225600, june = 1782822600;
    struct Row {
        const char* name;
        CertificateReport report;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    // Names go into one sentence only: when the host does not match they appear in "issued for
    // ..., not for ...", and the "Issued for" sentence is left out. The "Valid from ... to ..."
    // range needs both dates, so the rows with one date or none must not show it. Of five names
    // the first three are written out and the rest counted as "2 other names". A newline in a name
    // becomes "?", while <i> stays as it is, so the result is plain text and not markup.
    const std::vector<Row> rows = {
        {"another host (an inspecting proxy's certificate is untrusted too)",
         {bits({P::OtherHost, P::UnknownAuthority}),
          "app.velto.io",
          {"portal.hotel.example"},
          jan,
          june},
         {"The server at app.velto.io", "issued for portal.hotel.example, not for app.velto.io.",
          "not issued by an authority this computer trusts",
          "Valid from 2026-01-01 00:00 UTC to 2026-06-30 12:30 UTC."},
         {"expired", "Issued for"}},
        {"expired",
         {bits({P::Expired}), "app.velto.io", {"app.velto.io", "*.velto.io"}, jan, june},
         {"It expired on 2026-06-30 12:30 UTC.", "date is wrong",
          "Issued for app.velto.io and *.velto.io."},
         {"another host", "authority"}},
        {"not valid yet (a clock gone wrong)",
         {bits({P::NotYetValid}), "app.velto.io", {}, june, std::nullopt},
         {"It is not valid before 2026-06-30 12:30 UTC.", "date is wrong"},
         {"Valid from", "Issued for"}},
        {"self-signed",
         {bits({P::UnknownAuthority}), "app.velto.io", {"app.velto.io"}, jan, june},
         {"self-signed", "Issued for app.velto.io."},
         {"expired", "another host"}},
        {"another host without names",
         {bits({P::OtherHost}), "app.velto.io", {}, std::nullopt, std::nullopt},
         {"It was issued for another host."},
         {"Valid from"}},
        {"revoked, weak, other",
         {bits({P::Revoked, P::Insecure, P::Other}),
          "app.velto.io",
          {},
          std::nullopt,
          std::nullopt},
         {"revoked", "insecure algorithm", "could not be verified"},
         {}},
        {"many names, one with control characters",
         {bits({P::OtherHost}),
          "app.velto.io",
          {"a.example", "b\n<i>.example", "c.example", "d.example", "e.example"},
          std::nullopt,
          std::nullopt},
         {"issued for a.example, b?<i>.example, c.example and 2 other names, not for"},
         {"d.example", "\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = certificate_problem_text(row.report);
        for (const auto& part : row.says)
            EXPECT_NE(text.find(part), std::string::npos) << text << "\n  lacks: " << part;
        for (const auto& part : row.never)
            EXPECT_EQ(text.find(part), std::string::npos) << text << "\n  has: " << part;
    }
    // With no problem bit set the text is empty even though host, names and dates are all given.
    EXPECT_EQ(certificate_problem_text({0, "app.velto.io", {"x"}, jan, june}), "");
    // However many and however long the names, the text stays short enough for a card.
    CertificateReport huge{bits({P::OtherHost}), std::string(5000, 'h'),
                           std::vector<std::string>(10000, std::string(5000, 'n')), jan, june};
    // The host alone is 5000 characters here, so it has to be shortened as well as the names, not
    // just the number of names limited.
    EXPECT_LT(certificate_problem_text(huge).size(), 2000u);
}

// Covers both directions: what the program tells the card in the query, and what the start page
// tells the program in the fragment.
TEST(PageRequests, OfflineCardUrlAndTheStartPagesWordThatItFailed) {
    // An empty card adds no parameters, so its URL equals the plain retry URL. The update test
    // below relies on this when a problem goes away.
    EXPECT_EQ(offline_card_url("https://app.velto.io/", {}),
              offline_retry_url("https://app.velto.io/"));
    // The problem text is encoded like the address. Its & would otherwise end the tls value after
    // "Not ", and the rest would be read as another parameter.
    EXPECT_EQ(offline_card_url("https://app.velto.io/", {"Not & so?", true}),
              "kiln://localhost/index.html?retry=https%3A%2F%2Fapp.velto.io%2F"
              "&tls=Not%20%26%20so%3F&cached=1");
    struct Row {
        const char* url;
        std::optional<std::string> address;
    };
    // The address is read from the fragment only and is decoded, so %3F comes back as "?", and it
    // ends at the next &. The same key in the query does not count, nor does an empty value.
    const Row rows[] = {
        {"kiln://localhost/index.html#unreachable=https%3A%2F%2Fapp.velto.io%2Fa%3Fb&n=2",
         "https://app.velto.io/a?b"},
        {"kiln://localhost/index.html?retry=x#unreachable=https%3A%2F%2Fapp.velto.io",
         "https://app.velto.io"},
        {"kiln://localhost/index.html?unreachable=https%3A%2F%2Fx", std::nullopt},
        {"kiln://localhost/index.html#unreachable=&n=1", std::nullopt},
        {"kiln://localhost/index.html#other=1", std::nullopt},
        // Only the embedded start page speaks for the window.
        {"https://app.velto.io/#unreachable=https%3A%2F%2Fevil.example", std::nullopt},
        {"kiln://elsewhere/#unreachable=https%3A%2F%2Fevil.example", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(unreachable_address(row.url), row.address);
    }
}

// The result is the URL to load next, or nothing when the card on screen already says the same.
// Without that second case a repeated failure would load the same card again and again.
TEST(PageRequests, OfflineCardIsReplacedOnlyWhenItWouldSayMore) {
    const std::string app = "https://app.velto.io";
    const std::string insecure_card = offline_card_url(app, {"bad", false});
    struct Row {
        const char* name;
        std::string shown;
        OfflineCard card;
        std::optional<std::string> next;
    };
    // The fragment is ignored in the comparison, since the page adds it itself: insecure_card with
    // "#unreachable=x&n=2" still counts as insecure_card. The bare start page counts as a plain
    // card although it has no retry parameter, so an empty card does not replace it.
    const std::vector<Row> rows = {
        {"the start page's own card, nothing more known",
         "kiln://localhost/index.html#unreachable=x",
         {},
         std::nullopt},
        {"a failed load's card, nothing more known",
         offline_retry_url(app) + "#unreachable=x",
         {},
         std::nullopt},
        {"a certificate problem",
         "kiln://localhost/index.html#unreachable=x",
         {"bad", false},
         insecure_card},
        {"the same problem again",
         insecure_card + "#unreachable=x&n=2",
         {"bad", false},
         std::nullopt},
        {"the problem has gone: back to the plain card",
         insecure_card + "#unreachable=x",
         {},
         offline_retry_url(app)},
        {"a service worker",
         "kiln://localhost/index.html#unreachable=x",
         {"", true},
         offline_card_url(app, {"", true})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(offline_card_update(row.shown, app, row.card), row.next);
    }
}

TEST(PageRequests, SafeDownloadNames) {
    struct Row {
        std::string suggested;
        std::string name;
    };
    // The long rows show a limit of 200 bytes with the extension included: ".csv" takes 4 and
    // leaves 196 for the stem. With 195 letters before a two-byte "é", byte 196 would be half a
    // character, so the stem stops at 195.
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

// The number goes before the extension, so the file keeps its type. The extension is not simply
// everything after the first dot: "backup.tar.gz" is split before ".tar.gz", but "v1.2 notes.txt"
// only before ".txt".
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
        // The function learns which names are in use only through this callback, so the test needs
        // no files. Counting starts at 1 and the first free name wins.
        const auto unique = unique_download_name(
            row.name, [&](const std::string& candidate) { return row.taken.contains(candidate); });
        // Stops the test here if no name was found, because the next line dereferences the result.
        ASSERT_TRUE(unique);
        EXPECT_EQ(*unique, row.unique);
    }
    // A folder where every name is taken gives up instead of looping for ever.
    EXPECT_FALSE(unique_download_name("x.csv", [](const std::string&) { return true; }));
}

// Finding a free name and then opening it would follow a link put there under that name. Claiming
// therefore creates the file itself and moves on to the next number when the name, or its
// intermediate .wkdownload name, is already a link, even one whose target does not exist.
TEST(PageRequests, ClaimedDownloadFilesNeverGoThroughLinks) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folders.
    // The tree is removed first in case an earlier run with the same id left one behind.
    const fs::path root =
        fs::temp_directory_path() / ("velto-downloads-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path folder = root / "Downloads";
    const fs::path outside = root / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // any row reads it.
    std::ofstream(outside / "precious.txt") << "the user's own";
    const auto read = [](const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    struct Row {
        const char* what;
        // A target that does not exist matters as much as one that does: writing through such a
        // link would create a new file outside the folder.
        std::vector<std::pair<std::string, fs::path>> links; // name in the folder -> target
        // Names to be treated as taken although the folder holds no entry for them.
        std::set<std::string> reserved;
        std::string claimed;
    };
    // In the last row report.csv is passed over because of its intermediate link and report
    // (1).csv because it is reserved, which leaves report (2).csv.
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
        // Deletes the links themselves and not what they point to, so the file outside survives
        // from row to row and can be checked each time.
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
        // symlink_status looks at the entry itself, so the check would also notice a dangling link
        // of this name, which a plain exists would report as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "new.txt")));
        // The links that were in the way are still there: a claim neither deletes nor replaces
        // them.
        for (const auto& [name, target] : row.links)
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / name)));
    }
    // A folder that cannot be written gives an error, not a name.
    EXPECT_FALSE(claim_download_file((root / "missing").string(), "report.csv",
                                     [](const std::string&) { return false; }));
    fs::remove_all(root);
}

// A crash is answered with a reload unless another crash came less than a minute before it. Time
// is passed in, so the test runs without waiting.
TEST(PageRequests, CrashLimiterReloadsOnceThenAsks) {
    using namespace std::chrono_literals;
    CrashLimiter limiter;
    const auto t0 = CrashLimiter::Clock::time_point{} + 1h;
    struct Step {
        std::chrono::seconds at;
        CrashLimiter::Action action;
    };
    // Each crash restarts the minute, including one that was answered with AskUser. The crash at
    // 80 s is more than a minute after the reload at 0 s, but only 50 s after the one at 30 s, so
    // it still asks. At 200 s the gap is 120 s and a reload is allowed again.
    const Step steps[] = {
        {0s, CrashLimiter::Action::Reload},
        {30s, CrashLimiter::Action::AskUser}, // 30 s after the first
        {80s, CrashLimiter::Action::AskUser}, // 50 s after the one before
        {200s, CrashLimiter::Action::Reload}, // a quiet two minutes heals again
        {261s, CrashLimiter::Action::Reload}, // 61 s later: not within the minute
        {262s, CrashLimiter::Action::AskUser},
    };
    // The same limiter takes all steps in order; a changed or removed row shifts the gaps that
    // later rows depend on.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(limiter.on_crash(t0 + step.at), step.action);
    }
}

} // namespace
} // namespace velto::kiln
