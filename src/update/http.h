#pragma once
// The one HTTP client of the update service (libcurl): GET with the request settings of an update
// offer, the body delivered piece by piece. Each call builds its own client; nothing is shared
// between requests, so any thread may call.

#include "update/errors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velto::update {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestSettings {
    HeaderList headers;                               // added to every request of the service
    std::optional<std::chrono::milliseconds> timeout; // whole request
    // Limits that apply whatever the caller set, so that no server can hold a request open for
    // ever: the time to connect, the whole check when `timeout` is not set, and a transfer
    // slower than low_speed_bytes per second for low_speed_time (which ends a dripping download
    // without limiting a slow but moving one).
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds check_timeout{60'000};
    std::uint32_t low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{30};
    std::optional<std::string> proxy; // every request goes through it
    bool no_proxy = false;            // overrides proxy (and the environment's)
    std::string ca_file;              // empty: the system's trust store
    std::uint64_t max_package_size = std::uint64_t(1) << 30;
};

// The fixed User-Agent of every update request.
inline constexpr char update_user_agent[] = "velto-update-service/0.1.1";

struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
};

struct HttpHandlers {
    // Once, when the final response's head is known (before any body piece). Returning false
    // stops the transfer: the body is not read.
    std::function<bool(const ResponseHead&)> on_head;
    // Every body piece; returning false aborts the transfer (then `abort_error` is reported).
    std::function<bool(std::span<const std::uint8_t>)> on_body;
};

// GET `url`, which must be https, following redirects only to https. The error is HttpFailure
// with the client's description when no response arrived (a plain http URL or a refused redirect
// included) or the body could not be read; a response with any status is a success here.
// `headers` are sent as given, with the User-Agent above.
// On failure `*status_seen`, when given, is the status of the last response whose head had
// arrived (0 when none had): a body that broke off after a 2xx head is told apart from no answer.
UpdateResult<ResponseHead> http_get(const std::string& url, const HeaderList& headers,
                                    const RequestSettings& settings, HttpHandlers& handlers,
                                    long* status_seen = nullptr);

// The Content-Length rule: only visible ASCII, an unsigned 64-bit decimal with an optional "+".
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// "404 Not Found"; "599 <unknown status code>" for a status without a registered reason.
std::string status_text(long status);

// true when `name` is an HTTP token and `value` holds no control character but tab.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

bool has_header(const HeaderList& headers, std::string_view name);

} // namespace velto::update
