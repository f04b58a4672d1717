/*
 * Performs one blocking GET per call on a fresh libcurl handle and reports through the caller's
 * handlers. While curl_easy_perform runs, on_header records the length of the latest response and
 * on_write passes body pieces on; both share a Transfer on http_get's stack. The head goes to the
 * caller just before the first body piece, or after the transfer when there was no body. The
 * remaining functions check or word header and status values.
 */
#include "update/http.h"

#include "base/ascii.h"

#include <curl/curl.h>

#include "update/format.h"
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

namespace velto::update {

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// libcurl's global setup has to be finished before a handle is created, and several threads may
// send their first request at once; call_once makes the others wait. There is no matching cleanup,
// so the setup lasts as long as the process.
void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { static CurlGlobal global; });
}

// libcurl hands over header lines with their line ending still on, so CR and LF are cut at the
// back; parse_content_length would refuse them. The result points into the same buffer.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// State of one request, reached by both callbacks through their user pointer. The two stop flags
// let http_get tell a stop asked for by a handler from a real write failure.
struct Transfer {
    HttpHandlers* handlers = nullptr;
    CURL* curl = nullptr;
    std::optional<std::uint64_t> content_length;
    bool head_delivered = false;
    bool stopped_at_head = false;
    bool aborted_by_body = false;
    ResponseHead head;

    // May be called repeatedly, but on_head runs only the first time; later calls repeat its
    // verdict. The status is read here, not in on_header, because by now libcurl holds that of the
    // final response.
    bool deliver_head() {
        if (head_delivered)
            return !stopped_at_head;
        head_delivered = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        head.content_length = content_length;
        if (handlers->on_head && !handlers->on_head(head))
            stopped_at_head = true;
        return !stopped_at_head;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Every response of a redirect chain starts with its status line; only the last one counts.
    if (line.starts_with("HTTP/")) {
        // Without this, a 302 with a length of 154 followed by a 200 without one would report 154
        // for the final body.
        t->content_length.reset();
        return line.size();
    }
    // Lines without a colon, such as the blank one ending the head, are passed over. If the header
    // occurs twice, the later line decides, even when it does not parse. Returning anything but
    // the full line size would make libcurl abort.
    auto colon = line.find(':');
    if (colon != std::string_view::npos && ascii_iequals(line.substr(0, colon), "content-length"))
        t->content_length = parse_content_length(trim(line.substr(colon + 1)));
    return line.size();
}

// Bodies of redirects that libcurl follows do not arrive here, so the first call belongs to the
// final response. CURL_WRITEFUNC_ERROR makes curl_easy_perform return CURLE_WRITE_ERROR, which
// http_get then matches with the flags. Without an on_body handler the data is dropped and counted
// as taken.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (!t->deliver_head())
        return CURL_WRITEFUNC_ERROR;
    if (t->handlers->on_body &&
        !t->handlers->on_body({reinterpret_cast<const std::uint8_t*>(data), n})) {
        t->aborted_by_body = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return std::nullopt;
    // from_chars accepts no plus sign, so one is removed here: "+42" gives 42, while "++42" and
    // "-42" fail.
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole text must be used up, so "42, 42" or "42 " is refused, as is a number beyond 64
    // bits.
    if (ec != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    return n;
}

std::string status_text(long status) {
    // A code absent from this table, such as 306, gets the "unknown" wording below.
    static constexpr std::pair<long, const char*> reasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, reason] : reasons)
        if (code == status)
            return format("{} {}", status, reason);
    return format("{} <unknown status code>", status);
}

// Spelled-out ASCII ranges keep the answer independent of the locale. A colon or space is refused,
// since either would end the name early.
bool valid_header_name(std::string_view name) {
    if (name.empty())
        return false;
    static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  specials.find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

bool valid_header_value(std::string_view value) {
    for (char c : value) {
        // As a signed char, bytes from 0x80 up would be negative and fail the control character
        // test; unsigned, UTF-8 text passes. CR and LF are refused, so a value cannot start
        // another header line. An empty value is valid.
        auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7f)
            return false;
    }
    return true;
}

bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (ascii_iequals(n, name))
            return true;
    return false;
}

UpdateResult<ResponseHead> http_get(const std::string& url, const HeaderList& headers,
                                    const RequestSettings& settings, HttpHandlers& handlers,
                                    long* status_seen) {
    ensure_curl_global();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return update_error(UpdateErrc::HttpFailure, "failed to create the HTTP client");
    CURL* c = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.handlers = &handlers;
    t.curl = c;

    // libcurl keeps only the pointer to this list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto append = [&](const std::string& line) {
        // Appending returns the head of the list, which is the same pointer once the list is not
        // empty. Ownership is therefore released before reset, which would otherwise free the list
        // it is about to hold. On null the old list stays owned.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            (void)list.release();
            list.reset(next);
        }
    };
    // In libcurl's syntax "Name;" sends a header with an empty value, while "Name:" removes the
    // header. The "Accept:" line below uses that second form.
    for (const auto& [name, value] : headers)
        append(value.empty() ? name + ";" : name + ": " + value);
    // libcurl would otherwise add "Expect" or its own Accept; only ours are sent.
    if (!has_header(headers, "accept"))
        append("Accept:");

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, update_user_agent);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    // Keeps libcurl from using signals for timeouts, which would not suit a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // https only, redirects included: a plain http URL, or a redirect to one (or to anything
    // else), is refused before anything is sent there. The callers refuse such URLs first with
    // their own errors; this holds whatever a caller passes.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // The first option checks the certificate chain, the second that the certificate matches the
    // host name; both are needed.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (!settings.ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    // With no timeout set, the whole transfer has no time limit, and only the connect and
    // low-speed limits below can end it.
    if (settings.timeout)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout->count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(settings.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
    // "*" matches every host, so proxies from the environment are bypassed as well. With neither
    // setting, libcurl's own environment lookup applies.
    if (settings.no_proxy)
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    else if (settings.proxy)
        curl_easy_setopt(c, CURLOPT_PROXY, settings.proxy->c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    // A stop requested by a handler counts as success and returns the head, so the caller has to
    // remember that it stopped the transfer itself.
    if (rc == CURLE_WRITE_ERROR && (t.stopped_at_head || t.aborted_by_body))
        return t.head;
    if (rc != CURLE_OK) {
        if (status_seen) {
            *status_seen = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status_seen);
        }
        // The buffer holds the more specific text but can be empty; the generic text for the code
        // then stands in.
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        return update_error(UpdateErrc::HttpFailure,
                            format("error sending request for url ({}): {}", url, detail));
    }
    // For a response without a body, such as a 204, on_write never ran, so on_head is called here.
    // Its answer is ignored because nothing is left to stop.
    t.deliver_head();
    return t.head;
}

} // namespace velto::update
