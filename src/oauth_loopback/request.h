#pragma once
// The loopback listener's handling of one request, apart from the socket: the bytes a client sent
// in, the response bytes and the desktop-callback target (if any) out. Only the request line is
// examined; method, version and headers are never looked at.

#include "oauth_loopback/callback_target.h"
#include "oauth_loopback/window_ops.h"

#include <optional>
#include <string>
#include <string_view>

namespace velto::oauth_loopback {

inline constexpr std::string_view callback_path_prefix = "/oauth/callback";

inline constexpr std::string_view not_found_response =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

inline constexpr std::string_view signed_in_body =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Velto</title></head>"
    "<body style=\"font-family:system-ui;padding:2rem;text-align:center\"><h1>Signed in</h1>"
    "<p>You can close this tab and return to <strong>Velto Desktop</strong>.</p>"
    "<script>window.close();</script></body></html>";

inline constexpr std::string_view almost_there_body =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Velto</title></head>"
    "<body style=\"font-family:system-ui;padding:2rem;text-align:center\"><h1>Almost there</h1>"
    "<p>Open Velto Desktop to finish signing in.</p></body></html>";

// "HTTP/1.1 200 OK" with the body's length and the body.
[[nodiscard]] std::string page_response(std::string_view body);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD (the
// substitution the Unicode Standard recommends and the WHATWG Encoding Standard requires).
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// The request line of decoded request text: up to the first LF, without a CR right before it.
[[nodiscard]] std::string_view request_line(std::string_view text);

// The second item of the request line split at runs of Unicode white space; nullopt when there
// are fewer than two items.
[[nodiscard]] std::optional<std::string_view> request_target(std::string_view line);

struct Handling {
    std::string response;
    // Set when the signed-in page is sent: the window is then brought forward and navigated here.
    std::optional<std::string> target;
};

// Decides the answer to the bytes of one read. Reads the `main` window's URL only for a request
// whose target has the callback prefix.
[[nodiscard]] Handling handle_request(std::string_view bytes, WindowOps& window,
                                      const HandOverOrigins& origins);

} // namespace velto::oauth_loopback
