/*
 * Decides which URLs belong to the application, builds and reads the start page's offline card
 * URLs, words certificate problems, picks names for downloads and limits reloads after crashes.
 * For a refused certificate, the text from certificate_problem_text() can travel as
 * OfflineCard::insecure into offline_card_url(), and offline_card_update() compares that URL with
 * the page now showing. For a download, the name goes through safe_download_name() first, then
 * claim_download_file() tries the candidates of unique_download_name() until it has created a
 * file.
 */
#include "kiln/page_requests.h"

#include "kiln/types.h"
#include "url/percent_encode.h"
#include "url/url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace velto::kiln {

bool is_embedded_page(std::string_view url) {
    // The scheme is not special, so its origin is opaque: compare scheme and host instead.
    const auto parsed = url::URL::parse(url);
    return parsed && parsed->scheme() == content_scheme && parsed->hostname() == "localhost";
}

// Embedded pages are tested first because their opaque origin serializes as "null", which could
// not tell them from other opaque pages. For the same reason "null" is refused below even if the
// list contains it.
bool is_application_page(std::string_view url, std::span<const std::string> origins) {
    if (is_embedded_page(url))
        return true;
    const auto parsed = url::URL::parse(url);
    if (!parsed)
        return false;
    const std::string origin = parsed->origin();
    return origin != "null" && std::ranges::find(origins, origin) != origins.end();
}

std::string offline_retry_url(std::string_view failed_url) {
    std::string out = std::string(content_origin) + "/index.html?retry=";
    // Encoding the whole address keeps its own "&", "=" and "#" from ending the retry value or
    // adding parameters: "a&tls=b" is carried as "a%26tls%3Db".
    url::detail::append_percent_encoded(out, failed_url, url::detail::component_percent_encode_set);
    return out;
}

namespace {

// "2026-12-18 08:14 UTC": the same for every reader, whatever the page's locale or time zone.
std::string utc_date(std::int64_t seconds) {
    // Flooring rather than truncating keeps the time of day non-negative before 1970: -60 seconds
    // gives 1969-12-31 23:59, not a negative minute on January 1st. Leftover seconds are dropped.
    const auto days = std::chrono::floor<std::chrono::days>(
        std::chrono::sys_seconds(std::chrono::seconds(seconds)));
    const std::chrono::year_month_day date(days);
    const std::chrono::hh_mm_ss time(std::chrono::sys_seconds(std::chrono::seconds(seconds)) -
                                     days);
    char out[48];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()));
    return out;
}

// A name from a certificate as the card shows it: printable ASCII only (a certificate is outside
// input and may carry anything), at most the length of a DNS name.
std::string shown_name(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, 253)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    return out;
}

// Two names give "a and b", three give "a, b and c", five give "a, b, c and 2 other names". The "
// and " inside the loop is used just when no count follows, so it does not appear twice.
std::string issued_names(const std::vector<std::string>& names) {
    constexpr std::size_t shown = 3;
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
        if (i > 0)
            out += i + 1 == std::min(names.size(), shown) && names.size() <= shown ? " and " : ", ";
        out += shown_name(names[i]);
    }
    if (names.size() > shown)
        out += " and " + std::to_string(names.size() - shown) + " other names";
    return out;
}

bool has(const CertificateReport& report, CertificateProblem problem) {
    return (report.problems & static_cast<unsigned>(problem)) != 0;
}

} // namespace

std::string certificate_problem_text(const CertificateReport& report) {
    // An empty text is also what OfflineCard::insecure holds when there is no certificate problem,
    // so a clean report leaves the card a plain one.
    if (report.problems == 0)
        return {};
    const std::string host = shown_name(report.host);
    const std::string names = issued_names(report.issued_for);
    std::string text = "The server at " + host +
                       " answered with a certificate that cannot be "
                       "trusted, so nothing was sent to it.";
    // Most telling first: a certificate for another name, or out of its dates, explains an
    // untrusted authority too (an inspecting proxy signs its own), not the other way round.
    if (has(report, CertificateProblem::OtherHost))
        text += names.empty() ? " It was issued for another host."
                              : " It was issued for " + names + ", not for " + host + ".";
    if (has(report, CertificateProblem::Expired))
        text += report.valid_until ? " It expired on " + utc_date(*report.valid_until) + "."
                                   : " It has expired.";
    if (has(report, CertificateProblem::NotYetValid))
        text += report.valid_from ? " It is not valid before " + utc_date(*report.valid_from) + "."
                                  : " It is not valid yet.";
    // One hint serves both date problems, and is added once even if both bits are set.
    if (has(report, CertificateProblem::Expired) || has(report, CertificateProblem::NotYetValid))
        text += " If this computer's date is wrong, correct it and try again.";
    if (has(report, CertificateProblem::Revoked))
        text += " Its issuer has revoked it.";
    if (has(report, CertificateProblem::UnknownAuthority))
        text += " It was not issued by an authority this computer trusts: it may be "
                "self-signed, or a network device may be reading secure connections.";
    if (has(report, CertificateProblem::Insecure))
        text += " It is signed with an insecure algorithm.";
    if (has(report, CertificateProblem::Other))
        text += " It could not be verified.";
    // With OtherHost set, the names already stand in that sentence; they are not repeated here.
    if (!names.empty() && !has(report, CertificateProblem::OtherHost))
        text += " Issued for " + names + ".";
    // The range needs both dates. A single known date shows up just in the expired or
    // not-yet-valid sentence it belongs to.
    if (report.valid_from && report.valid_until)
        text += " Valid from " + utc_date(*report.valid_from) + " to " +
                utc_date(*report.valid_until) + ".";
    return text;
}

std::string offline_card_url(std::string_view failed_url, const OfflineCard& card) {
    std::string out = offline_retry_url(failed_url);
    // Empty fields add no parameter, so a plain card equals offline_retry_url() exactly. The
    // order, tls before cached, must stay fixed: offline_card_update() compares whole strings.
    if (!card.insecure.empty()) {
        out += "&tls=";
        url::detail::append_percent_encoded(out, card.insecure,
                                            url::detail::component_percent_encode_set);
    }
    if (card.cached)
        out += "&cached=1";
    return out;
}

std::optional<std::string> offline_card_update(std::string_view page_url, std::string_view address,
                                               const OfflineCard& card) {
    // The fragment is left out because built card URLs carry none; with it, the comparison below
    // would report a difference for a card that is already right.
    const std::string_view document = page_url.substr(0, page_url.find('#'));
    const auto says_more = [document] {
        const auto query = document.find('?');
        if (query == std::string_view::npos)
            return false;
        const std::string_view params = document.substr(query);
        return params.find("&tls=") != std::string_view::npos ||
               params.find("?tls=") != std::string_view::npos ||
               params.find("&cached=") != std::string_view::npos ||
               params.find("?cached=") != std::string_view::npos;
    };
    // Plain over plain stops here, even when the address differs. If the page still shows tls or
    // cached and the card no longer has them, the code goes on and answers the plain URL that
    // removes them.
    if (card.insecure.empty() && !card.cached && !says_more())
        return std::nullopt;
    std::string next = offline_card_url(address, card);
    if (next == document)
        return std::nullopt;
    return next;
}

std::optional<std::string> unreachable_address(std::string_view page_url) {
    if (!is_embedded_page(page_url))
        return std::nullopt;
    const auto hash = page_url.find('#');
    if (hash == std::string_view::npos)
        return std::nullopt;
    std::string_view fragment = page_url.substr(hash + 1);
    constexpr std::string_view key = "unreachable=";
    if (!fragment.starts_with(key))
        return std::nullopt;
    fragment.remove_prefix(key.size());
    // Cutting at "&" comes before decoding, so an encoded one stays part of the address:
    // "a%26b&n=3" yields "a&b". The 8192 limit applies to the still encoded text.
    fragment = fragment.substr(0, fragment.find('&'));
    if (fragment.empty() || fragment.size() > 8192)
        return std::nullopt;
    return url::percent_decode(fragment);
}

namespace {

// Leaves room for what is added later: " (9999)" takes 7 bytes and the intermediate suffix 11, so
// 200 grows to at most 218, under the 255 bytes common file systems allow.
constexpr std::size_t max_name_bytes = 200;

constexpr std::array<std::string_view, 6> double_extensions = {".tar.gz",  ".tar.bz2", ".tar.xz",
                                                               ".tar.zst", ".tar.lz",  ".tar.Z"};

// Where the extension starts in `name`, or npos.
std::size_t extension_start(std::string_view name) {
    // Checked before the last dot, which would split "backup.tar.gz" into "backup.tar" and ".gz"
    // and put the number in the middle. The match is case-sensitive and needs at least one byte in
    // front.
    for (auto ext : double_extensions) {
        if (name.size() > ext.size() && name.ends_with(ext))
            return name.size() - ext.size();
    }
    const auto dot = name.rfind('.');
    // A leading dot is a name, not an extension; safe names never have one anyway.
    return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// Cuts `text` to at most `bytes` without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    // text[end] is the first byte cut off. While it is a continuation byte (10xxxxxx) the cut lies
    // inside a character and moves back: "a" plus a two-byte character, cut at 2, leaves "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

std::string safe_download_name(std::string_view suggested) {
    // The last segment: both separators count, as a name made on another system may carry either.
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        // Control characters go before the dots are trimmed; otherwise one placed in front of a
        // leading dot would shield it and the result would be a hidden file. Bytes from 0x80 up
        // stay, which keeps UTF-8 intact.
        if (byte < 0x20 || byte == 0x7F)
            continue;
        name += c;
    }
    // Trailing blanks and dots are invisible in a file manager; leading dots hide the file.
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();
    const auto first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    if (name.empty())
        return "download";
    if (name.size() > max_name_bytes) {
        // An extension over 20 bytes, dot included, is treated as part of the name and may be cut.
        // Otherwise a 300-byte name ending in ".pdf" keeps 196 bytes of stem plus the 4 of the
        // extension.
        const auto ext_at = extension_start(name);
        const std::string_view ext = ext_at == std::string::npos || name.size() - ext_at > 20
                                         ? std::string_view()
                                         : std::string_view(name).substr(ext_at);
        std::string stem(utf8_prefix(std::string_view(name).substr(0, name.size() - ext.size()),
                                     max_name_bytes - ext.size()));
        // ext is a view into name, so the joined string has to be complete before name is
        // overwritten.
        name = stem + std::string(ext);
    }
    return name;
}

std::optional<std::string>
unique_download_name(std::string_view name, const std::function<bool(const std::string&)>& taken) {
    std::string first(name);
    if (!taken(first))
        return first;
    const auto ext_at = extension_start(name);
    // Without an extension ext_at is npos and the stem is the whole name: "README" becomes "README
    // (1)".
    const std::string_view stem = name.substr(0, ext_at);
    const std::string_view ext = ext_at == std::string_view::npos ? "" : name.substr(ext_at);
    for (int n = 1; n <= 9999; ++n) {
        std::string candidate =
            std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
        if (!taken(candidate))
            return candidate;
    }
    return std::nullopt;
}

Result<std::string> claim_download_file(const std::string& folder, std::string_view name,
                                        const std::function<bool(const std::string&)>& reserved) {
    const auto present = [&folder](const std::string& entry) {
        // Any lstat failure other than ENOENT counts as present: a name that cannot be examined is
        // passed over rather than assumed free.
        struct stat info {};
        // lstat: a link is an entry of its own, whether or not it leads anywhere.
        return ::lstat((folder + "/" + entry).c_str(), &info) == 0 || errno != ENOENT;
    };
    // A name that is free when looked at may be taken a moment later (another download, another
    // program): the exclusive create decides, and a lost race looks further.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto unique = unique_download_name(name, [&](const std::string& candidate) {
            return reserved(candidate) || present(candidate) ||
                   present(candidate + std::string(download_intermediate_suffix));
        });
        if (!unique)
            break;
        const std::string path = folder + "/" + *unique;
        // With O_CREAT, O_EXCL makes open fail with EEXIST if anything has the name, a dangling
        // link included. The umask narrows 0666 as for ordinary new files.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // The descriptor is not needed; the empty file left behind is the claim, and later lookups
        // see it as present.
        if (fd >= 0) {
            ::close(fd);
            return *unique;
        }
        // EEXIST means the name was taken since the lookup, so the next attempt searches afresh.
        // Other errors, such as a missing folder, would meet the next name too and are reported at
        // once.
        if (errno != EEXIST)
            return std::unexpected(Error::from_errno("create " + path));
    }
    return make_error(ErrorKind::Io, "every name for " + std::string(name) + " is taken");
}

// The time is stored on every crash, so the window runs from the latest one. With one minute,
// crashes at 0, 50 and 100 seconds give Reload, AskUser, AskUser; one at 200 gives Reload again. A
// gap of exactly the window counts as outside it.
CrashLimiter::Action CrashLimiter::on_crash(Clock::time_point now) {
    const bool again = m_last && now - *m_last < m_window;
    m_last = now;
    return again ? Action::AskUser : Action::Reload;
}

} // namespace velto::kiln
