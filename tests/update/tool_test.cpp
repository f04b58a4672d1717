// scripts/package and tools/update-tool together: what a release goes through before publishing.

#include "update/base64.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

namespace velto::update {
namespace {

using namespace testing;

// Exit status and standard output of a shell command.
std::pair<int, std::string> capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string q(const fs::path& p) {
    return "'" + p.native() + "'";
}

TEST(ReleaseTools, PackageThenVerifyExtractAndReadTheManifest) {
    TempDir dir;
    const fs::path tool = fs::path(VELTO_BINARY_DIR) / "tools/update-tool/update-tool";
    // A stand-in for a build of 0.2.0: the program reports it and the metainfo names it.
    const fs::path program = dir / "build/velto-desktop";
    write_file(program, "#!/bin/sh\necho 'Velto 0.2.0'\n", fs::perms(0755));
    std::string metainfo = read_file(source_dir() / "packaging/com.velto.desktop.metainfo.xml");
    metainfo.replace(metainfo.find("<releases>"), 10,
                     "<releases><release version=\"0.2.0\" date=\"2026-12-31\"/>");
    write_file(dir / "build/metainfo.xml", metainfo);
    auto [rc, out] = capture((source_dir() / "scripts/package").native() + " --binary " +
                             q(program) + " --metainfo " + q(dir / "build/metainfo.xml") +
                             " --version 0.2.0 --notes Fixes --key " +
                             q(source_dir() / "tests/keys/test.key") + " --out " + q(dir.path()) +
                             " --url-base https://127.0.0.1:1/downloads");
    ASSERT_EQ(rc, 0) << out;
    const fs::path archive = dir / "velto-desktop-0.2.0-linux-x86_64.tar.gz";
    const fs::path sig = archive.native() + ".minisig";
    const fs::path key = source_dir() / "tests/keys/test.pub";
    const fs::path key_b64 = source_dir() / "tests/keys/test.pub.b64";

    auto tampered = read_file(archive);
    tampered[tampered.size() / 2] ^= 1;
    write_file(dir / "tampered.tar.gz", tampered);
    auto hostile = make_archive({{{"name", "x/../../evil"}, {"data", "e"}}});
    write_file(dir / "hostile.tar.gz", std::string(hostile.begin(), hostile.end()));
    write_file(dir / "hostile.sig", sign(hostile)); // base64 text, as a manifest carries it

    struct Row {
        std::string args;
        int status;
        std::string last_line;
    };
    const std::vector<Row> rows = {
        {"verify " + q(archive) + " " + q(sig) + " " + q(key), 0, "OK"},
        {"verify " + q(archive) + " " + q(sig) + " $(cat " + q(key_b64) + ")", 0, "OK"},
        {"verify " + q(dir / "tampered.tar.gz") + " " + q(sig) + " " + q(key), 1,
         "The signature verification failed"},
        {"verify " + q(archive) + " " + q(sig) + " " +
             q(test_data_dir() / "minisign/vectors/author-key/minisign.pub"),
         1, "The signature was created with a different key than the one provided"},
        {"verify " + q(archive) + " not-base64! " + q(key), 1, "Invalid symbol 45, offset 3."},
        {"extract " + q(archive) + " " + q(sig) + " " + q(key) + " " + q(dir / "out"), 0, "OK"},
        {"extract " + q(dir / "hostile.tar.gz") + " " + q(dir / "hostile.sig") + " " + q(key) +
             " " + q(dir / "hostile-out"),
         1, "Refusing to extract \"x/../../evil\": parent folder component"},
        {"manifest " + q(dir / "latest.json") + " --current 0.1.1", 0, "offered"},
        {"manifest " + q(dir / "latest.json") + " --current 0.2.0", 0, "not offered"},
        {"manifest " + q(dir / "latest.json") + " --current 0.1.1 --target darwin-x86_64", 1,
         "the platform `darwin-x86_64` was not found in the response `platforms` object"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        auto [status, output] = capture(q(tool) + " " + row.args);
        EXPECT_EQ(status, row.status) << output;
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        EXPECT_EQ(output.substr(output.rfind('\n') + 1), row.last_line) << output;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "out/.velto-app"));
    EXPECT_TRUE(fs::is_regular_file(dir / "out/com.velto.desktop.desktop"));
    EXPECT_FALSE(fs::exists(dir / "hostile-out"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    auto manifest = nlohmann::json::parse(read_file(dir / "latest.json"));
    EXPECT_EQ(manifest["notes"], "Fixes");
    EXPECT_EQ(manifest["platforms"]["linux-x86_64-app"]["signature"],
              base64_encode(read_file(sig)));
}

} // namespace
} // namespace velto::update
