#pragma once
// Portable rules for what a page asks of the window beyond navigating it: whether a URL is one of
// the application's own pages, the names downloads get on disk, how a crashed page recovers and
// where a failed load's Retry leads. Pure and thread-safe, except CrashLimiter, which one thread
// owns, and claim_download_file, which creates the file; the toolkit backends only apply what
// these decide.

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::kiln {

// The embedded content: kiln://localhost/...
[[nodiscard]] bool is_embedded_page(std::string_view url);

// Whether `url` is a page of the application: the embedded content, or a page whose origin is one
// of `origins` exactly ("https://app.velto.io"). Text that does not parse is not.
[[nodiscard]] bool is_application_page(std::string_view url, std::span<const std::string> origins);

// The embedded start page showing its offline card, whose Retry loads `failed_url` again (the
// splash reads it from the `retry` query parameter and only follows it to the web application).
[[nodiscard]] std::string offline_retry_url(std::string_view failed_url);

// ---- what the offline card says ----------------------------------------------------------------

// Why a server's certificate was refused, in the toolkit's terms translated (one bit each).
enum class CertificateProblem : unsigned {
    UnknownAuthority = 1u << 0, // self-signed, or signed by an authority nobody here trusts
    OtherHost = 1u << 1,        // issued for another name than the one asked for
    NotYetValid = 1u << 2,
    Expired = 1u << 3,
    Revoked = 1u << 4,
    Insecure = 1u << 5, // a weak algorithm
    Other = 1u << 6,    // any other reason the toolkit gives
};

struct CertificateReport {
    unsigned problems = 0;                   // CertificateProblem bits
    std::string host;                        // the host the window asked for
    std::vector<std::string> issued_for;     // the names the certificate was issued for
    std::optional<std::int64_t> valid_from;  // seconds since 1970 (UTC)
    std::optional<std::int64_t> valid_until; // seconds since 1970 (UTC)
};

// What the card says about a refused certificate: the problems in sentences, most telling
// first, then the names and dates it was issued with. Plain text (the page shows it as text),
// bounded however many names the certificate carries. Empty when `problems` is 0.
[[nodiscard]] std::string certificate_problem_text(const CertificateReport& report);

// What else the card knows than that the server did not answer.
struct OfflineCard {
    // Not empty: the server answered with a certificate that cannot be trusted, for this reason
    // (certificate_problem_text). The card then says the connection is not secure, not lost.
    std::string insecure;
    // The web application has a service worker here, so it may open without its server.
    bool cached = false;
};

// offline_retry_url(), with what `card` says in the `tls` and `cached` parameters.
[[nodiscard]] std::string offline_card_url(std::string_view failed_url, const OfflineCard& card);

// The card that `page_url` (the start page showing its card) should be replaced with, now that
// the window knows `card` about `address`: nullopt when it already says that. A plain card is
// never replaced by a plain card.
[[nodiscard]] std::optional<std::string>
offline_card_update(std::string_view page_url, std::string_view address, const OfflineCard& card);

// The address the start page failed to reach, when `page_url` is the embedded start page telling
// so in its fragment ("#unreachable=<percent-encoded address>&n=<count>"); nullopt otherwise.
[[nodiscard]] std::optional<std::string> unreachable_address(std::string_view page_url);

// ---- downloads ---------------------------------------------------------------------------------

// A file name that can be created in a folder and shows what the page meant: the last path
// segment of `suggested` (a server or a page may send "../../x" or "a\\b"), without control
// characters, without leading dots (no hidden files, never "." or ".."), at most 200 bytes
// (cut at a UTF-8 character boundary, the extension kept), "download" when nothing is left.
[[nodiscard]] std::string safe_download_name(std::string_view suggested);

// `name`, or the first of "name (1).ext", "name (2).ext", ... that `taken` says is free. The
// extension is the text from the last dot ("report (1).csv"), or the known double extensions
// ("backup (1).tar.gz"); a name without one gets the number at its end. Gives up after 9999
// tries and answers nullopt.
[[nodiscard]] std::optional<std::string>
unique_download_name(std::string_view name, const std::function<bool(const std::string&)>& taken);

// The web view writes a download to "<destination>.wkdownload" and renames it at the end.
inline constexpr std::string_view download_intermediate_suffix = ".wkdownload";

// Claims a name in `folder` for a download suggested as `name` (already safe_download_name'd):
// the first of unique_download_name's names that `reserved` does not hold and whose entry and
// intermediate are both absent, a link counting as present even when it leads nowhere. The file
// is created there empty, exclusively and never through a link, so that nothing of the user's
// (an unpacked archive's links included) is followed or replaced; the caller lets the web view
// write over this file of its own. Answers the name.
[[nodiscard]] Result<std::string>
claim_download_file(const std::string& folder, std::string_view name,
                    const std::function<bool(const std::string&)>& reserved);

// ---- a crashed page ---------------------------------------------------------------------------

// The first crash of a page's web process is healed by a reload; a second within `window` of the
// one before asks the user instead, so a page that crashes on load does not loop.
class CrashLimiter {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { Reload, AskUser };

    explicit CrashLimiter(Clock::duration window = std::chrono::minutes(1)) : m_window(window) {}
    Action on_crash(Clock::time_point now);

private:
    Clock::duration m_window;
    std::optional<Clock::time_point> m_last;
};

} // namespace velto::kiln
