/*
 * Checks how a report about media the page could not play turns into a package name and a sentence
 * for the user. A report is JSON text with the media kind, its MIME type and the file's extension.
 * parse_unplayable_media reads it first and answers an optional; codec_package and
 * unplayable_media_notice then work on the parsed value. Malformed or oversized reports have to
 * stop at the parser.
 */
#include "kiln/media_codecs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace velto::kiln {
namespace {

// A codec named in the type decides before the container does: video/mp4 alone gives the libav
// package, but with hvc1 it gives plugins-bad. The extension counts only when the type is empty,
// so an unknown type with "mp4" still finds nothing. Case and the style of quotes do not matter.
TEST(MediaCodecs, NamesThePackageThatDecodesTheFormat) {
    struct Row {
        std::string type;
        std::string extension;
        // Empty when no package is known for the format.
        std::string_view package;
    };
    const Row rows[] = {
        {R"(video/mp4; codecs="avc1.42E01E, mp4a.40.2")", "mp4", "gstreamer1.0-libav"},
        {R"(audio/mp4; codecs="mp4a.40.2")", "", "gstreamer1.0-libav"},
        {R"(video/mp4; codecs="mp4v.20.8")", "", "gstreamer1.0-libav"},
        {R"(video/mp4; codecs=hvc1.1.6.L93.B0)", "mp4", "gstreamer1.0-plugins-bad"},
        {R"(video/mp4; codecs='hev1.1.6.L93.B0,mp4a.40.2')", "", "gstreamer1.0-plugins-bad"},
        {R"(video/webm; codecs="av01.0.05M.08")", "webm", "gstreamer1.0-plugins-bad"},
        {R"(VIDEO/MP4; CODECS="AVC1.4D401F")", "", "gstreamer1.0-libav"},
        {"video/mp4", "", "gstreamer1.0-libav"},
        {"audio/aac", "", "gstreamer1.0-libav"},
        {"video/quicktime", "mov", "gstreamer1.0-libav"},
        {"", "mp4", "gstreamer1.0-libav"},
        {"", "m4a", "gstreamer1.0-libav"},
        {"", "webm", ""},
        {"video/x-unheard-of", "mp4", ""},
        {"", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type + " / " + row.extension);
        // The library escapes the quotes inside the type, so the row passes through the parser as
        // a full report would.
        const auto report =
            nlohmann::json{{"media", "video"}, {"type", row.type}, {"extension", row.extension}};
        auto media = parse_unplayable_media(report.dump());
        ASSERT_TRUE(media);
        EXPECT_EQ(codec_package(*media), row.package);
    }
}

TEST(MediaCodecs, NoticeSaysWhatToInstallOrThatTheFormatIsUnknown) {
    auto video = parse_unplayable_media(
        R"({"media":"video","type":"video/mp4; codecs=\"avc1.42E01E\"","extension":"mp4"})");
    ASSERT_TRUE(video);
    EXPECT_EQ(unplayable_media_notice(*video),
              "This video cannot be played: the desktop lacks the codecs (install "
              "gstreamer1.0-libav).");
    // With no type and an unknown extension there is no package to name, which selects the second
    // sentence.
    auto audio = parse_unplayable_media(R"({"media":"audio","type":"","extension":"xyz"})");
    ASSERT_TRUE(audio);
    EXPECT_EQ(unplayable_media_notice(*audio),
              "This audio cannot be played: the desktop has no codec for its format.");
}

TEST(MediaCodecs, RefusesMalformedOrOversizedReports) {
    // Each row breaks one thing: no JSON, no object, an unknown media kind, a field of the wrong
    // type, a missing field, or a text over the size limit.
    const std::string rows[] = {
        "",
        "[]",
        R"({"media":"image","type":"","extension":""})",
        R"({"media":"video","type":1,"extension":""})",
        R"({"media":"video","extension":""})",
        R"({"media":"video","type":{"a":1},"extension":""})",
        R"({"media":"video","type":")" + std::string(max_unplayable_media_bytes, 'x') +
            R"(","extension":""})",
    };
    for (const auto& row : rows)
        EXPECT_FALSE(parse_unplayable_media(row)) << row.substr(0, 80);
}

} // namespace
} // namespace velto::kiln
