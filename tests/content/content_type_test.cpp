#include "content/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace velto::content;

TEST(ContentType, SignatureFirstThenExtension) {
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    struct Row {
        std::string name;
        std::string bytes;
        std::string type;
    } rows[] = {
        {"velto-mark.png", png, "image/png"},
        {"no-extension", png, "image/png"},
        {"picture.txt", png, "image/png"},
        {"photo.jpg", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"a.gif", "GIF89a..", "image/gif"},
        {"a.bin", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"a.bin", std::string("RIFX\0\0\0\0WEBPVP8 ", 16), "application/octet-stream"},
        {"a.woff2", "wOF2....", "font/woff2"},
        {"a.pdf", "%PDF-1.7", "application/pdf"},
        {"a.zip", "PK\x03\x04", "application/zip"},
        {"a.wasm", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
        {"a.mp4",
         std::string("\0\0\0\x18"
                     "ftypmp42",
                     12),
         "video/mp4"},
        // HTML from its leading tag, after white space, in any case, with a blank or ">" after it.
        {"page", "<!doctype html><html>", "text/html"},
        {"page", "<!DOCTYPE HTML PUBLIC", "text/html"},
        {"missing.json", " \t\r\n\f<html lang=en>", "text/html"},
        {"x.js", "<Script>alert(1)</script>", "text/html"},
        {"x.css", "<a href=x>", "text/html"},
        {"x", "<b>", "text/html"},
        {"x", "<BR>", "text/html"},
        {"x", "<p>", "text/html"},
        {"x", "<h1 class=a>", "text/html"},
        {"x", "<iframe src=x>", "text/html"},
        {"x.css", "<abbr>", "text/css"}, // not a listed tag: the extension decides
        {"x.css", "<bx>", "text/css"},
        {"x.css", "<html", "text/css"},             // nothing follows the tag
        {"x.css", "<html\n>", "text/css"},          // only a blank or ">" ends the tag
        {"x.json", "x <html>", "application/json"}, // text before the tag
        {"x.json", "", "application/json"},
        // An SVG is typed by its name: its text would otherwise pass for XML or HTML.
        {"icon.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
        {"icon.svg", "<p>", "image/svg+xml"},
        {"feed.xml", "<?xml version=\"1.0\"?>", "text/xml"},
        // Extension table.
        {"a.css", "a{}", "text/css"},
        {"a.less", "a{}", "text/css"},
        {"a.sass", "a{}", "text/css"},
        {"a.styl", "a{}", "text/css"},
        {"a.csv", "1,2", "text/csv"},
        {"a.html", "hello", "text/html"},
        {"a.ico", "....", "image/vnd.microsoft.icon"},
        {"a.js", "let a", "text/javascript"},
        {"a.mjs", "let a", "text/javascript"},
        {"a.json", "{}", "application/json"},
        {"a.jsonld", "{}", "application/ld+json"},
        {"a.mp4", "....", "video/mp4"},
        {"a.rtf", "....", "application/rtf"},
        {"a.svg", "....", "image/svg+xml"},
        {"a.txt", "hello", "text/plain"},
        {"a.bin", "....", "application/octet-stream"},
        {"noext", "hello", "application/octet-stream"},
        {"a.xyz", "hello", "text/html"},
        {"a.JS", "let a", "text/html"},
        {"dir.v2/file", "hello", "text/html"}, // the extension is whatever follows the last "."
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + " <- " + row.bytes);
        EXPECT_EQ(content_type(row.name, row.bytes), row.type);
    }
}

} // namespace
