/*
 * Turns the bytes of one read into a complete HTTP response and, for a callback that can be handed
 * over, the URL the window should go to. The bytes are decoded first, since the splitting by
 * characters relies on valid UTF-8. The second item of the first line is then checked against the
 * callback prefix and its query is joined to a target built from the window's current URL. No
 * state is kept between calls, and the window is only read here; moving it is left to the caller.
 */
#include "oauth_loopback/request.h"

#include "base/utf8.h"
#include "oauth_loopback/callback_target.h"

#include <algorithm>
#include <cstdint>

namespace velto::oauth_loopback {

std::string page_response(std::string_view body) {
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                           "Content-Length: ";
    response += std::to_string(body.size());
    response += "\r\nConnection: close\r\n\r\n";
    response += body;
    return response;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    return utf8_lossy(bytes);
}

std::string_view request_line(std::string_view text) {
    auto lf = text.find('\n');
    if (lf == std::string_view::npos)
        return text;
    auto line = text.substr(0, lf);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

namespace {

// Length of the Unicode White_Space character at the start of valid UTF-8 text, or 0.
size_t white_space_length(std::string_view s) {
    // Positions past the end read as 0, which matches no byte tested below, so a short tail needs
    // no length checks of its own.
    auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    unsigned char c = b(0);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20)
        return 1;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0))
        return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) // U+1680
        return 3;
    if (c == 0xE2 && b(1) == 0x80) {
        unsigned char t = b(2);
        if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) // U+2000-200A, 2028,
            return 3;                                                        // 2029, 202F
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) // U+205F
        return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) // U+3000
        return 3;
    return 0;
}

// Splits off the next item: skips leading white space, then takes up to the next white space.
std::optional<std::string_view> next_item(std::string_view& rest) {
    size_t ws;
    while (!rest.empty() && (ws = white_space_length(rest)) > 0)
        rest.remove_prefix(ws);
    if (rest.empty())
        return std::nullopt;
    size_t end = 0;
    while (end < rest.size() && white_space_length(rest.substr(end)) == 0) {
        // Step over whole characters so a continuation byte is never mistaken for a start.
        unsigned char c = static_cast<unsigned char>(rest[end]);
        end += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    }
    // A lead byte at the very end could carry the step past the text, and remove_prefix must not
    // exceed the size.
    end = std::min(end, rest.size());
    auto item = rest.substr(0, end);
    rest.remove_prefix(end);
    return item;
}

} // namespace

std::optional<std::string_view> request_target(std::string_view line) {
    // next_item shortens line as it goes, so the second call starts after the method: "GET /a?b
    // HTTP/1.1" gives "/a?b".
    if (!next_item(line))
        return std::nullopt;
    return next_item(line);
}

Handling handle_request(std::string_view bytes, WindowOps& window, const HandOverOrigins& origins) {
    // The target is a view into this string, so the string has to live until the query has been
    // copied out.
    const std::string text = decode_utf8_lossy(bytes);
    auto target = request_target(request_line(text));
    if (!target || !target->starts_with(callback_path_prefix))
        return {std::string(not_found_response), std::nullopt};

    std::optional<std::string> query;
    // Cut at the first question mark: "?a=1?b" gives "a=1?b", while a bare "?" at the end counts
    // as no query.
    if (auto mark = target->find('?'); mark != std::string_view::npos && mark + 1 < target->size())
        query = std::string(target->substr(mark + 1));

    auto callback = desktop_callback_target(window.current_url(), query, Fallback::None, origins);
    if (!callback)
        return {page_response(almost_there_body), std::nullopt};
    return {page_response(signed_in_body), std::move(callback)};
}

} // namespace velto::oauth_loopback
