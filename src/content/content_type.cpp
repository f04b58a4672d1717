/*
 * Names the media type of an asset by looking at its bytes first and its name second.
 * content_type() drives the choice: type_from_signature() walks the fixed patterns in table order,
 * then tries HTML tags and the XML declaration, and an empty result sends the decision to
 * type_from_extension(). The returned views refer to string literals, so they outlive the
 * arguments.
 */
#include "content/content_type.h"

#include <array>

namespace velto::content {

namespace {

// A pattern and the place where it must stand. Patterns are written with the sv suffix because
// they may contain NUL: converted from a plain literal, the icon pattern would end at its first
// byte, become empty and match any input.
struct Signature {
    std::size_t offset;
    std::string_view magic;
    std::string_view type;
};

using namespace std::string_view_literals;

// Fixed byte patterns at a fixed offset. Order matters only where one pattern is a prefix of
// another's file kind (RIFF containers are told apart by the form type at offset 8).
constexpr std::array signatures{
    // images
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{8, "WEBP"sv, "image/webp"},
    Signature{0, "BM"sv, "image/bmp"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "II*\x00"sv, "image/tiff"},
    Signature{0, "MM\x00*"sv, "image/tiff"},
    Signature{4, "ftypavif"sv, "image/avif"},
    Signature{4, "ftypheic"sv, "image/heic"},
    // video and audio
    Signature{4, "ftypM4A"sv, "audio/mp4"},
    Signature{4, "ftypqt"sv, "video/quicktime"},
    Signature{4, "ftyp"sv, "video/mp4"},
    Signature{0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
    Signature{8, "AVI "sv, "video/x-msvideo"},
    Signature{8, "WAVE"sv, "audio/wav"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "fLaC"sv, "audio/flac"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "MThd"sv, "audio/midi"},
    // fonts
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    // archives and documents
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1f\x8b"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0,
              "\xfd"
              "7zXZ\x00"sv,
              "application/x-xz"},
    Signature{0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1a\x07"sv, "application/vnd.rar"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, "application/x-ole-storage"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    Signature{0, "SQLite format 3\x00"sv, "application/vnd.sqlite3"},
    // executables
    Signature{0,
              "\x7f"
              "ELF"sv,
              "application/x-executable"},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"},
    Signature{0, "\xcf\xfa\xed\xfe"sv, "application/x-mach-binary"},
};

// Tags that mark an HTML document, compared after leading white space and without regard to case,
// and only when a blank or ">" follows.
constexpr std::array<std::string_view, 15> html_tags{
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",
};

// Folds ASCII letters only, independent of the locale. The tag table is already in upper case, so
// only the page's text passes through here.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool starts_with_tag(std::string_view text, std::string_view tag) {
    // Demands one byte more than the tag, because the character after it is read below. Text that
    // ends right at the tag does not count.
    if (text.size() <= tag.size())
        return false;
    for (std::size_t i = 0; i < tag.size(); ++i)
        if (upper(text[i]) != tag[i])
            return false;
    // The following character keeps short tags from matching longer ones: "<p>" matches "<P",
    // while "<pre>" does not, its next character being "r".
    char next = text[tag.size()];
    return next == ' ' || next == '>';
}

bool is_html(std::string_view bytes) {
    std::size_t i = 0;
    // For input that is all white space, i stops at the size, the view becomes empty and no tag
    // matches.
    while (i < bytes.size() && is_white_space(bytes[i]))
        ++i;
    bytes.remove_prefix(i);
    for (auto tag : html_tags)
        if (starts_with_tag(bytes, tag))
            return true;
    return false;
}

bool is_xml(std::string_view bytes) {
    // Skips a UTF-8 byte order mark. Unlike HTML, no white space is skipped, since an XML
    // declaration has to open the document. The blank at the end of the pattern keeps
    // "<?xml-stylesheet" from matching.
    if (bytes.starts_with("\xef\xbb\xbf"))
        bytes.remove_prefix(3);
    return bytes.starts_with("<?xml ");
}

} // namespace

std::string_view type_from_signature(std::string_view bytes) {
    // The first match wins, so the specific "ftyp" rows must stay above the general one:
    // "ftypavif" at offset 4 gives image/avif, and "ftypisom" falls through to video/mp4. The
    // length test has to come before substr, which throws when the offset lies past the end; the
    // tar row, for example, needs 257 + 5 = 262 bytes.
    for (const auto& s : signatures)
        if (bytes.size() >= s.offset + s.magic.size() &&
            bytes.substr(s.offset, s.magic.size()) == s.magic) {
            // RIFF containers carry their form at offset 8; the header itself is shared.
            if ((s.type == "image/webp" || s.type == "video/x-msvideo" || s.type == "audio/wav") &&
                !bytes.starts_with("RIFF"))
                continue;
            return s.type;
        }
    // Reached only when no fixed pattern matched; HTML and XML need their own tests because white
    // space, letter case or a byte order mark may vary.
    if (is_html(bytes))
        return "text/html";
    if (is_xml(bytes))
        return "text/xml";
    return {};
}

// The comparison is exact, so extensions count in lower case only. Two defaults apply: a name
// without a dot is application/octet-stream, while an extension missing from the table, or an
// empty one after a final dot, is text/html.
std::string_view type_from_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string_view ext = name.substr(dot + 1);
    struct Row {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Row table[] = {
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
    };
    for (const auto& row : table)
        if (row.ext == ext)
            return row.type;
    return "text/html";
}

// Bytes outrank the name: "data.bin" starting with "PK\x03\x04" is application/zip, and "app.js"
// whose text matches no pattern becomes text/javascript through its extension.
std::string_view content_type(std::string_view name, std::string_view bytes) {
    if (!name.ends_with(".svg")) {
        auto type = type_from_signature(bytes);
        if (!type.empty() && type != "text/plain")
            return type;
    }
    return type_from_extension(name);
}

} // namespace velto::content
