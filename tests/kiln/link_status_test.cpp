// The text a link's status bubble shows: the serialised target, its host apart, cut to a line.

#include "kiln/link_status.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velto::kiln {

void PrintTo(const LinkStatus& status, std::ostream* out) {
    *out << "{\"" << status.before << "\", \"" << status.host << "\", \"" << status.after << "\"}";
}

namespace {

TEST(LinkStatus, ShowsTheSerialisedTargetWithItsHostApart) {
    struct Row {
        std::string href;
        LinkStatus expected;
    };
    const std::string long_path(400, 'a');
    const std::string long_user(400, 'u');
    const std::string host_253 = std::string(63, 'h') + "." + std::string(63, 'h') + "." +
                                 std::string(63, 'h') + "." + std::string(61, 'h');
    const Row rows[] = {
        {"https://app.velto.io/feed?x=1#top", {"https://", "app.velto.io", "/feed?x=1#top"}},
        // The host that is really reached, however the text before it reads.
        {"https://app.velto.io.example.com/", {"https://", "app.velto.io.example.com", "/"}},
        {"https://app.velto.io@example.com/x", {"https://app.velto.io@", "example.com", "/x"}},
        {"https://a:b@example.com:8443/", {"https://a:b@", "example.com:8443", "/"}},
        {"HTTPS://EXAMPLE.com:443/a b", {"https://", "example.com", "/a%20b"}},
        // Look-alike characters in a host are shown as the host's ASCII form.
        {"https://\xD0\xB0pple.com/", {"https://", "xn--pple-43d.com", "/"}},
        {"https://[::1]:9/", {"https://", "[::1]:9", "/"}},
        {"http://127.0.0.1:47443", {"http://", "127.0.0.1:47443", "/"}},
        // Direction and control characters never reach the screen as such.
        {"https://example.com/\xE2\x80\xAEgpj.exe",
         {"https://", "example.com", "/%E2%80%AEgpj.exe"}},
        {"https://example.com/a\tb\nc", {"https://", "example.com", "/abc"}},
        // No host: the whole text.
        {"mailto:someone@example.com?subject=Hi",
         {"", "", "mailto:someone@example.com?subject=Hi"}},
        {"file:///etc/passwd", {"", "", "file:///etc/passwd"}},
        {"data:text/html,<b>x</b>", {"", "", "data:text/html,<b>x</b>"}},
        // A script's body: one short line of it.
        {"javascript:void(0)", {"", "", "javascript:void(0)"}},
        {"javascript:" + std::string(100, 'x'),
         {"", "", "javascript:" + std::string(link_status_script_limit, 'x') + "\xE2\x80\xA6"}},
        // Long paths are cut; the host never is.
        {"https://example.com/" + long_path,
         {"https://", "example.com",
          "/" + std::string(link_status_limit - 8 - 11 - 1, 'a') + "\xE2\x80\xA6"}},
        {"https://" + long_user + "@example.com/p",
         {"https://" + std::string(link_status_limit - 8 - 11, 'u') + "\xE2\x80\xA6", "example.com",
          "\xE2\x80\xA6"}},
        {"https://" + host_253 + "/p", {"https://", host_253, "\xE2\x80\xA6"}},
        // Text that is no URL: its printable part.
        {"https://exa mple.com/\x01", {"", "", "https://exa mple.com/%01"}},
        {"", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.href);
        EXPECT_EQ(link_status(row.href), row.expected);
    }
}

TEST(LinkStatus, NeverLongerThanALine) {
    for (const std::string& href :
         {"https://example.com/" + std::string(100000, 'x'), std::string(100000, '\x01'),
          "mailto:" + std::string(100000, 'm'), "javascript:" + std::string(100000, ';')}) {
        const LinkStatus status = link_status(href);
        EXPECT_LE(status.text().size(), link_status_limit + 3) << href.substr(0, 20);
        EXPECT_FALSE(status.text().empty());
    }
}

} // namespace
} // namespace velto::kiln
