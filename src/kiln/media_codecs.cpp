/*
 * Turns a page's JSON report of media it could not play into a notice that names a package to
 * install. parse_unplayable_media checks the report and lowercases its type and extension;
 * codec_package relies on that, since it compares them case-sensitively with the lowercase tables.
 * unplayable_media_notice words the result, an empty package meaning that no table matched.
 * Nothing here keeps state, and the package names view string constants, so they outlive the
 * report.
 */
#include "kiln/media_codecs.h"

#include "base/json.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velto::kiln {

namespace {

constexpr std::string_view libav = "gstreamer1.0-libav";
constexpr std::string_view bad = "gstreamer1.0-plugins-bad";

// Changes A to Z only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// Codec names as the codecs parameter spells them (RFC 6381), by prefix.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> codec_prefixes{{
    {"avc1", libav},
    {"avc3", libav},
    {"h264", libav},
    {"mp4a", libav},
    {"aac", libav},
    {"mp4v", libav},
    {"ac-3", libav},
    {"ec-3", libav},
    {"hev1", bad},
    {"hvc1", bad},
    {"hevc", bad},
    {"h265", bad},
    {"av01", bad},
    {"av1", bad},
    {"dvh1", bad},
    {"dvhe", bad},
}};

// Containers whose usual content is H.264 and AAC: without a codecs parameter, those are what
// the file most likely holds.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> container_types{{
    {"video/mp4", libav},
    {"audio/mp4", libav},
    {"video/x-m4v", libav},
    {"audio/x-m4a", libav},
    {"audio/aac", libav},
    {"video/quicktime", libav},
    {"video/3gpp", libav},
    {"audio/3gpp", libav},
    {"video/mp2t", libav},
    {"video/h264", libav},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> extensions{{
    {"mp4", libav},
    {"m4v", libav},
    {"m4a", libav},
    {"aac", libav},
    {"mov", libav},
    {"3gp", libav},
    {"ts", libav},
    {"264", libav},
    {"hevc", bad},
}};

// The first codec with a known prefix decides. For `video/mp4; codecs="vp9, mp4a.40.2"` the scan
// skips `="`, reads vp9, which matches nothing, then reads mp4a.40.2 and returns the libav
// package.
std::string_view by_codecs(std::string_view type) {
    const auto at = type.find("codecs");
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = type.substr(at + 6);
    // Each codec in the list, whatever quotes and separators surround it.
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == '=' || rest[i] == '"' || rest[i] == '\'' ||
                                   rest[i] == ',' || rest[i] == ' '))
            ++i;
        std::size_t end = i;
        while (end < rest.size() && rest[end] != ',' && rest[end] != '"' && rest[end] != '\'' &&
               rest[end] != ' ' && rest[end] != ';')
            ++end;
        // Empty after a closing quote or at the end of the text; an empty codec starts with none
        // of the prefixes, so it is passed over.
        const std::string_view codec = rest.substr(i, end - i);
        for (const auto& [prefix, package] : codec_prefixes)
            if (codec.starts_with(prefix))
                return package;
        // A semicolon ends the codecs parameter; what follows belongs to other parameters and must
        // not be matched as a codec.
        if (end < rest.size() && rest[end] == ';')
            break;
        i = end + 1;
    }
    return {};
}

} // namespace

std::optional<UnplayableMedia> parse_unplayable_media(std::string_view text) {
    auto json = read_json(text, JsonBounds{max_unplayable_media_bytes, 1}, "a media report");
    if (!json || !json->is_object())
        return std::nullopt;
    const auto media = json->find("media");
    const auto type = json->find("type");
    const auto extension = json->find("extension");
    // All three members must be present as strings. A report with no known type or extension has
    // to send an empty string, not leave the member out.
    if (media == json->end() || !media->is_string() || type == json->end() || !type->is_string() ||
        extension == json->end() || !extension->is_string())
        return std::nullopt;
    const auto& kind = media->get_ref<const std::string&>();
    if (kind != "video" && kind != "audio")
        return std::nullopt;
    return UnplayableMedia{kind == "audio", lower(type->get_ref<const std::string&>()),
                           lower(extension->get_ref<const std::string&>())};
}

std::string_view codec_package(const UnplayableMedia& media) {
    // The codecs a page names are the surest word; then the container, then the file's name.
    if (auto package = by_codecs(media.type); !package.empty())
        return package;
    const std::string_view essence = std::string_view(media.type).substr(0, media.type.find(';'));
    for (const auto& [type, package] : container_types)
        if (essence == type)
            return package;
    // The extension counts only when no type was given: a report with type video/webm and
    // extension mp4 gets no package.
    if (essence.empty())
        for (const auto& [extension, package] : extensions)
            if (media.extension == extension)
                return package;
    return {};
}

std::string unplayable_media_notice(const UnplayableMedia& media) {
    std::string text =
        media.audio ? "This audio cannot be played: " : "This video cannot be played: ";
    const std::string_view package = codec_package(media);
    if (package.empty())
        return text + "the desktop has no codec for its format.";
    return text + "the desktop lacks the codecs (install " + std::string(package) + ").";
}

} // namespace velto::kiln
