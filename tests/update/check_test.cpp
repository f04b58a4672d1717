// The check against stand-in HTTPS servers on loopback, and the download.

#include "update/http.h"
#include "update/manifest.h"
#include "update/updater.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/stat.h>

namespace velto::update {
namespace {

using namespace testing;
using nlohmann::json;

class CheckTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, and GoogleTest then does not run the test body, so no test
    // starts a server or relies on the files below without the certificate authority.
    void SetUp() override {
        // The stand-in serves with the test authority, which only a test build trusts.
        if (test_ca_file().empty())
            GTEST_SKIP() << "needs the test certificate authority of a test build: "
                            "configure with `cmake --preset test`";
        // A small installed folder: an empty marker file and an executable. config() names the
        // executable, and two of the download tests use the folder as their install path.
        write_file(root / "Velto/.velto-app", "");
        write_file(root / "Velto/velto-desktop", "x", fs::perms(0755));
    }

    // The current version is 0.1.1, below the 0.2.0 and 0.3.0 that the manifests here announce, so
    // a manifest that is accepted shows up as an offer and not as "no update". Tests change the
    // returned copy before they build an updater from it.
    UpdaterConfig config(std::vector<std::string> endpoints) {
        UpdaterConfig c;
        c.endpoints = std::move(endpoints);
        c.public_key = test_public_key();
        c.current_version = *SemVer::parse("0.1.1");
        c.request.ca_file = test_ca_file();
        c.executable = root / "Velto/velto-desktop";
        return c;
    }

    // A manifest with a single platform entry. Its signature "s" signs nothing, yet the tests
    // expect an offer from it: the check passes the signature on, and the download is where a
    // wrong one is refused. The default package URL only has to be https, since no test downloads
    // from it.
    static json manifest(const std::string& version, const std::string& url = "https://h/p") {
        return {{"version", version},
                {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "s"}}}}}};
    }

    TempDir root;
};

// Endpoints are tried in order. No answer, an error status or an unusable manifest moves on to the
// next one; a valid manifest, a 204 or a 200 that is not JSON ends the check. When the list runs
// out, the last error kept is reported, or the general "Could not fetch" text if there was none.
TEST_F(CheckTest, EndpointSequences) {
    StandInServer server({
        {"/valid", {{"body", manifest("0.2.0").dump()}}},
        {"/other-valid", {{"body", manifest("0.3.0").dump()}}},
        {"/500", {{"status", 500}, {"body", "oops"}}},
        {"/204", {{"status", 204}}},
        {"/html", {{"body", "<html>"}}},
        {"/bad-manifest", {{"body", R"({"version":"1.0"})"}}},
    });
    // Connecting to a port where nothing listens fails at once, without an HTTP answer. The URL is
    // kept because the expected error text quotes it.
    const std::string unreachable = "https://127.0.0.1:" + std::to_string(unused_port()) + "/x";
    const std::string connection_error = "error sending request for url (" + unreachable + ")";
    struct Row {
        const char* name;
        std::vector<std::string> endpoints;
        std::string offered; // version; empty for no update
        std::string error;   // prefix of the error text
    };
    // A status such as 500 or 404 leaves no error of its own, so the connection error is reported
    // whether the 500 comes before or after it, and a manifest error survives a later 404. A 204
    // does clear the way: after an unreachable endpoint it still means "no update". Column 16 in
    // the manifest error is the closing quote of "1.0" in {"version":"1.0"}, where a second dot
    // was needed.
    const std::vector<Row> rows = {
        {"unreachable then valid", {unreachable, server.url("/valid")}, "0.2.0", ""},
        {"500 then unreachable", {server.url("/500"), unreachable}, "", connection_error},
        {"unreachable then 500", {unreachable, server.url("/500")}, "", connection_error},
        {"all 404",
         {server.url("/missing"), server.url("/also-missing")},
         "",
         "Could not fetch a valid release JSON from the remote"},
        {"204 first", {server.url("/204"), server.url("/valid")}, "", ""},
        {"unreachable then 204", {unreachable, server.url("/204")}, "", ""},
        {"200 non-JSON first",
         {server.url("/html"), server.url("/valid")},
         "",
         "error decoding response body"},
        {"bad manifest then valid",
         {server.url("/bad-manifest"), server.url("/valid")},
         "0.2.0",
         ""},
        {"bad manifest then 404",
         {server.url("/bad-manifest"), server.url("/missing")},
         "",
         "unexpected end of input while parsing minor version number at line 1 column 16"},
        {"first valid wins", {server.url("/valid"), server.url("/other-valid")}, "0.2.0", ""},
        {"placeholders",
         {server.url("/{{target}}%7B%7Bcurrent_version%7D%7D")},
         "",
         "Could not fetch a valid release JSON from the remote"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto updater = Updater::build(config(row.endpoints));
        ASSERT_TRUE(updater) << updater.error().message();
        auto result = updater->check();
        if (!row.error.empty()) {
            ASSERT_FALSE(result);
            // Only the start is compared, because the transport may add its own detail after the
            // prefix.
            EXPECT_TRUE(result.error().message().starts_with(row.error))
                << result.error().message();
            continue;
        }
        ASSERT_TRUE(result) << result.error().message();
        if (row.offered.empty()) {
            // The result has two layers: the outer one says whether the check succeeded, the inner
            // one whether it found an update. An empty inner value is a successful check with
            // nothing to offer.
            EXPECT_FALSE(*result);
        } else {
            ASSERT_TRUE(*result);
            EXPECT_EQ((*result)->version.to_string(), row.offered);
        }
    }
    // The placeholders were filled in: "linux", then the version.
    bool saw_placeholder_request = false;
    // The log covers the requests of all rows, so one match is enough. That row's URL has no route
    // and ends in a 404; the recorded path is what proves the substitution, for plain braces and
    // for percent-encoded ones.
    for (const auto& r : server.requests())
        saw_placeholder_request |= r["path"] == "/linux0.1.1";
    EXPECT_TRUE(saw_placeholder_request);
}

// A body larger than any manifest is refused while it is read: the check neither waits for the
// rest nor holds it. The stalled route would keep a check that reads on until its time limit.
TEST_F(CheckTest, OversizedManifestIsRefusedWhileReading) {
    std::string huge = manifest("0.2.0").dump();
    // Inserting at index 1, just after the opening brace, makes "notes" the first key and keeps
    // the JSON valid. Size is then the one thing wrong with this manifest, and the version comes
    // after the limit has been passed.
    huge.insert(1, R"("notes":")" + std::string(2 * max_manifest_bytes, 'n') + R"(",)");
    // The server goes silent 64 KiB past the limit, so enough has been sent to cross it before the
    // stall begins.
    const size_t sent = max_manifest_bytes + 64 * 1024;
    // A null content_length leaves the header out, so on the first route the excess can be noticed
    // only by counting the bytes that arrive.
    StandInServer server({
        {"/stalls", {{"body", huge}, {"content_length", nullptr}, {"stall_after", sent}}},
        {"/announced", {{"body", huge}}},
        {"/valid", {{"body", manifest("0.3.0").dump()}}},
    });
    for (const char* path : {"/stalls", "/announced"}) {
        SCOPED_TRACE(path);
        // The valid second endpoint must not be used: an oversized manifest ends the check, it is
        // not skipped like a malformed one. Falling through would give an offer of 0.3.0 and fail
        // the assertion.
        auto c = config({server.url(path), server.url("/valid")});
        c.request.timeout = std::chrono::seconds(30);
        auto result = Updater::build(c)->check();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), UpdateErrc::HttpFailure);
        EXPECT_EQ(result.error().message(),
                  "error decoding response body: the manifest is larger than " +
                      std::to_string(max_manifest_bytes) + " bytes");
    }
}

// An https endpoint that redirects to plain http would hand the answer to anyone on the path; the
// redirect is refused before anything is sent there, for the manifest and for the package.
TEST_F(CheckTest, RedirectsThatLeaveHttpsAreRefused) {
    const std::string package = "package bytes";
    StandInServer plain(
        {
            {"/latest.json", {{"body", manifest("0.2.0").dump()}}},
            {"/package", {{"body", package}}},
        },
        0, Transport::PlainHttp);
    // Location may be absolute, as for the plain server, or a bare path such as "/valid", which
    // resolves against the https server that sent it.
    auto redirect = [](const std::string& to) {
        return json{{"status", 302}, {"headers", {{"Location", to}}}};
    };
    StandInServer server({
        {"/to-plain", redirect(plain.url("/latest.json"))},
        {"/package-to-plain", redirect(plain.url("/package"))},
        {"/to-https", redirect("/valid")},
        {"/valid", {{"body", manifest("0.2.0").dump()}}},
    });

    auto refused = Updater::build(config({server.url("/to-plain")}))->check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), UpdateErrc::HttpFailure);

    UpdateOffer offer;
    offer.download_url = server.url("/package-to-plain");
    // The signature matches the package, so if the redirect were followed the download would
    // succeed and the test would notice.
    offer.signature = sign(bytes_of(package));
    offer.public_key = test_public_key();
    offer.request.ca_file = test_ca_file();
    auto download_refused = download(offer, {}, {});
    ASSERT_FALSE(download_refused);
    EXPECT_EQ(download_refused.error().code(), UpdateErrc::HttpFailure);
    // Checked after both the manifest and the package attempt, so an empty log covers the two of
    // them. An error alone would not show that nothing had been sent.
    EXPECT_TRUE(plain.requests().empty());

    // A redirect that stays on https is followed.
    auto followed = Updater::build(config({server.url("/to-https")}))->check();
    ASSERT_TRUE(followed) << followed.error().message();
    ASSERT_TRUE(*followed);
    EXPECT_EQ((*followed)->version.to_string(), "0.2.0");
}

// The manifest may name a package on plain http; the check refuses such an offer, a download of
// one sends nothing, and the HTTP client itself refuses a plain http URL whoever hands it one.
TEST_F(CheckTest, PackageUrlsThatAreNotHttpsAreRefused) {
    const std::string package = "package bytes";
    StandInServer plain({{"/package", {{"body", package}}}}, 0, Transport::PlainHttp);
    StandInServer server(
        json{{"/latest.json", {{"body", manifest("0.2.0", plain.url("/package")).dump()}}}});
    const std::string insecure = "The update package URL must use a secure protocol like `https`.";

    // The manifest itself arrives over https without trouble; the code InsecurePackageUrl, not
    // HttpFailure, shows that the refusal comes from the URL inside it.
    auto checked = Updater::build(config({server.url("/latest.json")}))->check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code(), UpdateErrc::InsecurePackageUrl);
    EXPECT_EQ(checked.error().message(), insecure);

    // Filled in by hand because the check yields no offer for such a URL. download() has to repeat
    // the test itself and not rely on the offer having come from a check.
    UpdateOffer offer;
    offer.download_url = plain.url("/package");
    offer.signature = sign(bytes_of(package));
    offer.public_key = test_public_key();
    offer.request.ca_file = test_ca_file();
    offer.install_path = root / "Velto";
    auto downloaded = download(offer, {}, {});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().code(), UpdateErrc::InsecurePackageUrl);
    EXPECT_EQ(downloaded.error().message(), insecure);

    HttpHandlers handlers;
    // The lowest layer knows nothing of packages, so it reports the general HttpFailure. The empty
    // log after it covers all three attempts.
    auto fetched = http_get(plain.url("/package"), {}, offer.request, handlers);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().code(), UpdateErrc::HttpFailure);
    EXPECT_TRUE(plain.requests().empty());
}

// A server that answers slowly or not at all cannot hold a check (and a page's promise) or a
// download open: the check has a time limit of its own, a download ends when it stops moving.
TEST_F(CheckTest, StalledAndDrippingServersEndTheRequest) {
    const std::string body = manifest("0.2.0").dump();
    StandInServer server({
        {"/stalls", {{"body", body}, {"stall_after", 10}}},
        {"/drips", {{"body", body}, {"drip", 0.2}}},
    });
    for (const char* path : {"/stalls", "/drips"}) {
        SCOPED_TRACE(path);
        auto c = config({server.url(path)});
        // This limit covers the whole request. The dripping server keeps sending, so a limit on
        // silence alone might never end it.
        c.request.check_timeout = std::chrono::milliseconds(1500);
        auto result = Updater::build(c)->check();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), UpdateErrc::HttpFailure);
        // HttpFailure also stands for refused connections and certificate errors; the text is what
        // ties this failure to the time limit.
        EXPECT_NE(result.error().message().find("timed out"), std::string::npos)
            << result.error().message();
    }
    UpdateOffer offer;
    offer.signature = sign(bytes_of(body));
    offer.public_key = test_public_key();
    offer.request.ca_file = test_ca_file();
    // A download may rightly take long, so it is judged by its speed over this period and not by
    // its total time. The dripping route shows that a trickle counts as stalled, not just complete
    // silence.
    offer.request.low_speed_time = std::chrono::seconds(1);
    for (const char* path : {"/stalls", "/drips"}) {
        SCOPED_TRACE(path);
        offer.download_url = server.url(path);
        auto result = download(offer, {}, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), UpdateErrc::HttpFailure);
    }
}

// A 2xx answer whose body breaks off ends the check with that failure, as a body that is not JSON
// does; only an endpoint that gives no answer at all is passed over.
TEST_F(CheckTest, ABrokenManifestBodyEndsTheCheck) {
    const std::string body = manifest("0.2.0").dump();
    StandInServer server({
        {"/cut-short", {{"body", body.substr(0, 20)}, {"content_length", "1000"}}},
        {"/valid", {{"body", manifest("0.3.0").dump()}}},
    });
    auto result = Updater::build(config({server.url("/cut-short"), server.url("/valid")}))->check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), UpdateErrc::HttpFailure);
    // One request means "/valid" was never asked. The first answer promised 1000 bytes and
    // delivered 20.
    EXPECT_EQ(server.requests().size(), 1u);
}

// Without configured headers the check sends its own Accept and User-Agent; a configured Accept
// replaces the default, and other configured headers are added. The log is in request order, so
// entry 0 belongs to the first updater and entry 1 to the second.
TEST_F(CheckTest, RequestHeaders) {
    StandInServer server(json{{"/valid", {{"body", manifest("0.2.0").dump()}}}});
    auto c = config({server.url("/valid")});
    auto updater = Updater::build(c);
    ASSERT_TRUE(updater->check());
    c.request.headers = {{"Accept", "text/plain"}, {"X-Extra", "1"}};
    auto with_headers = Updater::build(c);
    ASSERT_TRUE(with_headers->check());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], update_user_agent);
    EXPECT_EQ(requests[1]["headers"]["Accept"], "text/plain");
    EXPECT_EQ(requests[1]["headers"]["X-Extra"], "1");
}

TEST_F(CheckTest, TlsIsVerified) {
    StandInServer server(json{{"/valid", {{"body", manifest("0.2.0").dump()}}}});
    auto c = config({server.url("/valid")});
    // This file holds a minisign key and no certificate, so it gives no authority that could vouch
    // for the server.
    c.request.ca_file = (test_data_dir() / "minisign/vectors/author-key/minisign.pub").native();
    auto result = Updater::build(c)->check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), UpdateErrc::HttpFailure);
    // localhost is in the certificate too; another name is not.
    c = config({"https://localhost:" + std::to_string(server.port()) + "/valid"});
    // config() starts again from the test authority, so this check differs from the usual ones in
    // the host name alone.
    EXPECT_TRUE(Updater::build(c)->check());
}

// The first column of the table is the route, the last the total that the progress callback should
// report. "/plus" announces "+21" for a 21-byte package and must count as 21; "/none" has no
// length, so the total is unknown but the download still succeeds; "/redirect" reports the length
// of the final answer, not of the 302.
TEST_F(CheckTest, DownloadStatusAndContentLength) {
    const std::string package = "package bytes, signed";
    const std::string signature = sign(bytes_of(package));
    StandInServer server({
        {"/ok", {{"body", package}}},
        {"/404", {{"status", 404}, {"body", "no"}}},
        {"/500", {{"status", 500}}},
        {"/599", {{"status", 599}, {"body", "?"}}},
        {"/plus", {{"body", package}, {"content_length", "+" + std::to_string(package.size())}}},
        {"/none", {{"body", package}, {"content_length", nullptr}}},
        {"/redirect", {{"status", 302}, {"headers", {{"Location", "/ok"}}}}},
    });
    struct Row {
        const char* path;
        std::string error;
        std::optional<std::uint64_t> total;
    };
    const std::vector<Row> rows = {
        {"/ok", "", package.size()},
        {"/plus", "", package.size()},
        {"/none", "", std::nullopt},
        {"/redirect", "", package.size()},
        {"/404", "`Download request failed with status: 404 Not Found`", {}},
        {"/500", "`Download request failed with status: 500 Internal Server Error`", {}},
        {"/599", "`Download request failed with status: 599 <unknown status code>`", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        UpdateOffer offer;
        offer.download_url = server.url(row.path);
        offer.signature = signature;
        offer.public_key = test_public_key();
        offer.request.ca_file = test_ca_file();
        size_t received = 0;
        int finished = 0;
        std::vector<std::optional<std::uint64_t>> totals;
        // The first callback gets the size of the piece just received, so the sum must equal the
        // package size. The second runs once after a complete download and not at all after an
        // error status.
        auto result = download(
            offer,
            [&](size_t n, std::optional<std::uint64_t> total) {
                received += n;
                totals.push_back(total);
            },
            [&] { ++finished; });
        if (!row.error.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), row.error);
            EXPECT_EQ(finished, 0);
            continue;
        }
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(contents(result->file()), package);
        EXPECT_EQ(received, package.size());
        EXPECT_EQ(finished, 1);
        ASSERT_FALSE(totals.empty());
        EXPECT_EQ(totals.front(), row.total);
    }
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // Entry 0 is the "/ok" row. A download asks for bytes by default where a check asks for JSON.
    EXPECT_EQ(requests[0]["headers"]["Accept"], "application/octet-stream");
}

TEST_F(CheckTest, DownloadRefusesTamperedAndOversizedPackages) {
    const std::string package(100000, 'p');
    StandInServer server({{"/ok", {{"body", package}}},
                          {"/unsized", {{"body", package}, {"content_length", nullptr}}}});
    UpdateOffer offer;
    // A genuine signature by the right key, but over one byte more than is served, so it is the
    // content that fails to match. This download runs before the size limit is lowered.
    offer.signature = sign(bytes_of(package + "x"));
    offer.public_key = test_public_key();
    offer.request.ca_file = test_ca_file();
    offer.download_url = server.url("/ok");
    auto tampered = download(offer, {}, {});
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().message(), "The signature verification failed");

    // The signature is now correct, which leaves size as the only reason to refuse. The
    // 100000-byte package exceeds 4096 either by its announced length or, on "/unsized", by the
    // bytes counted as they arrive.
    offer.signature = sign(bytes_of(package));
    offer.request.max_package_size = 4096;
    for (const char* path : {"/ok", "/unsized"}) {
        SCOPED_TRACE(path);
        offer.download_url = server.url(path);
        auto too_large = download(offer, {}, {});
        ASSERT_FALSE(too_large);
        EXPECT_EQ(too_large.error().code(), UpdateErrc::PackageTooLarge);
    }
}

// The package streams into a file that has no name (nothing is left behind, nothing can be
// swapped by name before the extraction), on the install path's file system (not in a
// memory-backed /tmp), and both signature forms verify from it.
TEST_F(CheckTest, DownloadStreamsIntoAnAnonymousFileBesideTheInstallPath) {
    // At least 3 MiB of lines that never repeat, so the package arrives in many pieces and a lost,
    // doubled or misplaced one would change the contents.
    std::string package;
    for (std::uint64_t i = 0; package.size() < 3u << 20; ++i)
        package += std::to_string(i * 7919) + "\n";
    StandInServer server(json{{"/p", {{"body", package}}}});
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "pre-hashed signature");
        UpdateOffer offer;
        offer.download_url = server.url("/p");
        offer.public_key = test_public_key();
        offer.request.ca_file = test_ca_file();
        offer.install_path = root / "Velto";
        // The refused download comes first, so the folder listing further down also shows that a
        // failure leaves nothing behind.
        offer.signature = sign(bytes_of(package + "x"), legacy);
        auto tampered = download(offer, {}, {});
        ASSERT_FALSE(tampered);
        EXPECT_EQ(tampered.error().message(), "The signature verification failed");

        offer.signature = sign(bytes_of(package), legacy);
        auto result = download(offer, {}, {});
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(contents(result->file()), package);
        struct stat file_st {
        }, folder_st{};
        // The file has no path to look up, so its state is read through the open descriptor. An
        // equal device number means the same file system, and a link count of zero means no
        // directory entry points to it.
        ASSERT_EQ(fstat(result->file().fd(), &file_st), 0);
        ASSERT_EQ(stat(root.path().c_str(), &folder_st), 0);
        EXPECT_EQ(file_st.st_dev, folder_st.st_dev);
        EXPECT_EQ(file_st.st_nlink, 0u);
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(root.path()))
            names.push_back(e.path().filename());
        // Taken while the result still holds the file open; the one entry is the folder that SetUp
        // made.
        EXPECT_EQ(names, std::vector<fs::path>{"Velto"});
    }
}

// One leading plus is accepted, and the largest value is 2^64 - 1: the next number gives no value
// instead of wrapping to 0. Empty text is no value either, not zero, and a stray byte after valid
// digits spoils the whole text. These rows need no server, so they also run without the test
// authority.
TEST(ContentLength, OnlyAPlainUnsignedNumberCounts) {
    const std::pair<const char*, std::optional<std::uint64_t>> rows[] = {
        {"0", 0},
        {"1234", 1234},
        {"+5", 5},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"12\x7f", std::nullopt},
        {"1\xc3\xa9", std::nullopt},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_content_length(text), expected);
    }
}

// 299 is a success code without a registered reason, so the unknown text depends on the exact code
// and not on its class.
TEST(StatusText, RegisteredReasonOrUnknown) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(418), "418 I'm a teapot");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

} // namespace
} // namespace velto::update
