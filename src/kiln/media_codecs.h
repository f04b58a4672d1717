#pragma once

// What a page's media element could not play, and which Debian package would have played it.
// GStreamer decodes media for the web view; the codecs most web video uses come in packages a
// system installed without Recommends lacks, and the page only learns `NotSupportedError`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::kiln {

// A page names the format in a type attribute and a file name; more than this is no format.
inline constexpr std::size_t max_unplayable_media_bytes = 600;

struct UnplayableMedia {
    bool audio = false;
    std::string type; // the MIME type with its codecs parameter, as the page gave it; may be empty
    std::string extension; // of the file's name, without the dot; may be empty
};

// The isolated world's report: {"media":"video"|"audio","type":"...","extension":"..."}.
[[nodiscard]] std::optional<UnplayableMedia> parse_unplayable_media(std::string_view text);

// The Debian package whose decoders play `media`, or empty when the format is not one we know.
[[nodiscard]] std::string_view codec_package(const UnplayableMedia& media);

// The window's notice for `media`.
[[nodiscard]] std::string unplayable_media_notice(const UnplayableMedia& media);

} // namespace velto::kiln
