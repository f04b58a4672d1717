// embed_assets: turns a folder of web content into C++ constants.
//
//   embed_assets --input DIR --output FILE.cpp --function NAME [--define KEY=VALUE]...
//   embed_assets --script NAME=FILE.js [--script NAME=FILE.js]... --namespace NS --output FILE.cpp
//
// Every regular file under DIR (names beginning with "." aside) becomes one asset keyed by "/" +
// its relative path, compressed into an independent brotli stream. "@KEY@" in a text asset is
// replaced by VALUE first, so a build setting can reach the page's script. Scripts and style sheets
// under "/assets/" are then keyed by a content-hashed name, "/assets/<stem>-<hash>.<ext>" (the
// first eight characters of the URL-safe base64 of the SHA-256 of their final bytes), and every
// reference to their plain name in the other text assets is rewritten: the sources keep stable
// names, and a changed file can never be answered from a cache by its old name. Script assets get a
// SHA-256 policy hash each, and every HTML asset the hashes of its inline scripts and styles. The
// output defines `const velto::content::AssetTable& velto::content::NAME()` (see
// src/content/asset_table.h). The output is a pure function of the input: files are sorted and
// nothing else is written.
//
// The second form embeds scripts that the window shell injects into pages: each FILE.js becomes
// `std::string_view NS::NAME()` returning its text unchanged (declared by a hand-written header).
// They are not compressed: they are handed to the web view for every page. A script must be UTF-8
// without NUL, because the web view takes it as a C string.

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path input;
    fs::path output;
    std::string function;
    std::vector<std::pair<std::string, std::string>> defines;
    std::vector<std::pair<std::string, fs::path>> scripts; // function name, file
    std::string name_space;
};

struct InlineHash {
    bool script = true;
    std::string source;
};

struct Entry {
    std::string key;
    std::string bytes;
    std::string compressed;
    std::vector<InlineHash> inline_hashes; // HTML only
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "embed_assets: " << message << "\n";
    std::exit(1);
}

std::string extension_of(std::string_view key) {
    auto slash = key.rfind('/');
    auto dot = key.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string ext(key.substr(dot + 1));
    for (char& c : ext)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

bool is_script(std::string_view key) {
    auto ext = extension_of(key);
    return ext == "js" || ext == "mjs";
}

bool is_html(std::string_view key) {
    auto ext = extension_of(key);
    return ext == "html" || ext == "htm";
}

bool is_text(std::string_view key) {
    static const char* const text[] = {"js", "mjs", "css", "html", "htm", "json", "svg", "txt"};
    auto ext = extension_of(key);
    return std::ranges::any_of(text, [&](const char* t) { return ext == t; });
}

// A substituted value lands inside script string literals and HTML; rather than escape for every
// context, only plain URL characters are accepted.
void check_define_value(const std::string& key, const std::string& value) {
    for (unsigned char c : value) {
        bool ok = c > 0x20 && c < 0x7f && c != '"' && c != '\'' && c != '\\' && c != '`' &&
                  c != '<' && c != '>';
        if (!ok)
            fail("value of " + key + " holds a character that cannot be embedded: " + value);
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::string content_hash_name(const std::string& key, std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE);
    auto dot = key.rfind('.');
    return key.substr(0, dot) + "-" + std::string(b64, 8) + key.substr(dot);
}

bool is_hashed_asset(std::string_view key) {
    auto ext = extension_of(key);
    return key.starts_with("/assets/") && (ext == "js" || ext == "mjs" || ext == "css");
}

bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '/';
}

// Replaces `from` by `to` in `text` where it stands as a whole path: not inside a longer name
// ("/assets/index.js" is not rewritten inside "/assets/index.json" or "/x/assets/index.js").
void replace_path(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        size_t end = at + from.size();
        bool whole = (at == 0 || !name_character(text[at - 1]) || text[at - 1] == '.') &&
                     (end == text.size() || !name_character(text[end]));
        if (whole) {
            text.replace(at, from.size(), to);
            at += to.size();
        } else {
            at = end;
        }
    }
}

std::string brotli_compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        fail("brotli compression failed");
    out.resize(size);
    return out;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool starts_with_nocase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i])
            return false;
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The browser hashes an element's text after the parser has turned CR LF and lone CR into LF.
std::string normalise_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Whether the attributes of a start tag (the text between the tag name and ">") include `src`.
bool has_src_attribute(std::string_view attributes) {
    size_t i = 0;
    while (i < attributes.size()) {
        while (i < attributes.size() && (is_space(attributes[i]) || attributes[i] == '/'))
            ++i;
        size_t name_start = i;
        while (i < attributes.size() && !is_space(attributes[i]) && attributes[i] != '=' &&
               attributes[i] != '/')
            ++i;
        std::string name;
        for (size_t k = name_start; k < i; ++k)
            name += lower(attributes[k]);
        if (name == "src")
            return true;
        while (i < attributes.size() && is_space(attributes[i]))
            ++i;
        if (i < attributes.size() && attributes[i] == '=') {
            ++i;
            while (i < attributes.size() && is_space(attributes[i]))
                ++i;
            if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
                char quote = attributes[i++];
                while (i < attributes.size() && attributes[i] != quote)
                    ++i;
                ++i;
            } else {
                while (i < attributes.size() && !is_space(attributes[i]))
                    ++i;
            }
        }
        if (i == name_start)
            ++i;
    }
    return false;
}

// End of a start tag beginning at `from` (just after its name): the ">" outside quotes.
size_t end_of_start_tag(std::string_view html, size_t from) {
    char quote = 0;
    for (size_t i = from; i < html.size(); ++i) {
        char c = html[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Inline <script> elements without `src` and <style> elements, in document order. Comments are
// skipped; the content of a script or style element runs to its end tag, as the HTML parser reads
// raw text.
std::vector<InlineHash> inline_hashes(std::string_view html) {
    std::vector<InlineHash> out;
    size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.compare(i, 4, "<!--") == 0) {
            size_t end = html.find("-->", i + 4);
            if (end == std::string_view::npos)
                break;
            i = end + 3;
            continue;
        }
        bool script = starts_with_nocase(html, i, "<script");
        bool style = !script && starts_with_nocase(html, i, "<style");
        size_t name_end = i + (script ? 7 : 6);
        if ((!script && !style) || name_end >= html.size() ||
            !(is_space(html[name_end]) || html[name_end] == '>' || html[name_end] == '/')) {
            ++i;
            continue;
        }
        size_t tag_end = end_of_start_tag(html, name_end);
        if (tag_end == std::string_view::npos)
            break;
        std::string_view end_tag = script ? "</script" : "</style";
        size_t close = tag_end + 1;
        while (close < html.size() && !starts_with_nocase(html, close, end_tag))
            ++close;
        std::string_view content = html.substr(tag_end + 1, close - tag_end - 1);
        bool external = script && has_src_attribute(html.substr(name_end, tag_end - name_end));
        if (!external)
            out.push_back({script, sha256_source(normalise_newlines(content))});
        i = close;
    }
    return out;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--input") {
            o.input = value();
        } else if (arg == "--output") {
            o.output = value();
        } else if (arg == "--function") {
            o.function = value();
        } else if (arg == "--script") {
            std::string d = value();
            auto eq = d.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == d.size())
                fail("--script wants NAME=FILE, got " + d);
            o.scripts.emplace_back(d.substr(0, eq), d.substr(eq + 1));
        } else if (arg == "--namespace") {
            o.name_space = value();
        } else if (arg == "--define") {
            std::string d = value();
            auto eq = d.find('=');
            if (eq == std::string::npos || eq == 0)
                fail("--define wants KEY=VALUE, got " + d);
            o.defines.emplace_back(d.substr(0, eq), d.substr(eq + 1));
            check_define_value(o.defines.back().first, o.defines.back().second);
        } else {
            fail("unknown argument " + std::string(arg));
        }
    }
    if (!o.scripts.empty()) {
        if (o.output.empty() || o.name_space.empty() || !o.input.empty() || !o.function.empty() ||
            !o.defines.empty())
            fail("usage: embed_assets --script NAME=FILE.js... --namespace NS --output FILE.cpp");
        return o;
    }
    if (o.input.empty() || o.output.empty() || o.function.empty())
        fail("usage: embed_assets --input DIR --output FILE.cpp --function NAME "
             "[--define KEY=VALUE]...");
    return o;
}

std::vector<Entry> collect(const Options& o, std::map<std::string, bool>& used) {
    if (!fs::is_directory(o.input))
        fail(o.input.string() + " is not a folder");
    std::vector<Entry> entries;
    for (const auto& item : fs::recursive_directory_iterator(o.input)) {
        if (!item.is_regular_file())
            continue;
        std::string relative = fs::relative(item.path(), o.input).generic_string();
        // Editor and system leftovers (".foo.swp", ".DS_Store") are not part of the page.
        if (relative.starts_with('.') || relative.find("/.") != std::string::npos)
            continue;
        Entry e;
        e.key = "/" + relative;
        e.bytes = read_file(item.path());
        if (is_text(e.key)) {
            for (const auto& [key, value] : o.defines) {
                std::string token = "@" + key + "@";
                for (size_t at = e.bytes.find(token); at != std::string::npos;
                     at = e.bytes.find(token, at + value.size())) {
                    e.bytes.replace(at, token.size(), value);
                    used[key] = true;
                }
            }
        }
        entries.push_back(std::move(e));
    }
    std::vector<std::pair<std::string, std::string>> renamed;
    for (auto& e : entries)
        if (is_hashed_asset(e.key)) {
            std::string hashed = content_hash_name(e.key, e.bytes);
            renamed.emplace_back(e.key, hashed);
            e.key = std::move(hashed);
        }
    for (auto& e : entries) {
        if (is_text(e.key) && !is_hashed_asset(e.key))
            for (const auto& [from, to] : renamed)
                replace_path(e.bytes, from, to);
        if (is_html(e.key))
            e.inline_hashes = inline_hashes(e.bytes);
        e.compressed = brotli_compress(e.bytes);
    }
    std::ranges::sort(entries, {}, &Entry::key);
    return entries;
}

void write_bytes(std::ostream& out, std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        out << unsigned(static_cast<unsigned char>(bytes[i])) << ',';
        if (i % 24 == 23)
            out << '\n';
    }
}

std::string generate(const Options& o, const std::vector<Entry>& entries) {
    std::ostringstream out;
    out << "// Generated by tools/embed_assets from " << o.input.filename().string()
        << "/. Do not edit.\n"
        << "#include \"content/asset_table.h\"\n\n"
        << "namespace velto::content {\nnamespace {\n\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        out << "// " << entries[i].key << ": " << entries[i].bytes.size() << " bytes, "
            << entries[i].compressed.size() << " compressed\n"
            << "constexpr unsigned char asset_" << i << "[] = {\n";
        write_bytes(out, entries[i].compressed);
        out << "};\n\n";
    }
    out << "constexpr Asset assets[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i)
        out << "    {" << cpp_string(entries[i].key) << ", asset_" << i << ", "
            << entries[i].bytes.size() << "},\n";
    out << "};\n\n";

    out << "constexpr CspHash script_hashes[] = {\n";
    size_t scripts = 0;
    for (const auto& e : entries)
        if (is_script(e.key)) {
            out << "    {HashTarget::Script, " << cpp_string(sha256_source(e.bytes)) << "},\n";
            ++scripts;
        }
    if (scripts == 0)
        out << "    {HashTarget::Script, {}},\n"; // arrays cannot be empty; trimmed below
    out << "};\n\n";

    std::vector<size_t> pages;
    for (size_t i = 0; i < entries.size(); ++i)
        if (is_html(entries[i].key)) {
            pages.push_back(i);
            if (entries[i].inline_hashes.empty())
                continue;
            out << "constexpr CspHash page_" << i << "[] = {\n";
            for (const auto& h : entries[i].inline_hashes)
                out << "    {HashTarget::" << (h.script ? "Script" : "Style") << ", "
                    << cpp_string(h.source) << "},\n";
            out << "};\n";
        }
    out << "\nconstexpr PageHashes pages[] = {\n";
    for (size_t i : pages) {
        out << "    {" << cpp_string(entries[i].key) << ", ";
        if (entries[i].inline_hashes.empty())
            out << "{}";
        else
            out << "page_" << i;
        out << "},\n";
    }
    if (pages.empty())
        out << "    {{}, {}},\n";
    out << "};\n\n"
        << "constexpr AssetTable table{\n"
        << "    std::span<const Asset>(assets),\n"
        << "    std::span<const CspHash>(script_hashes).first(" << scripts << "),\n"
        << "    std::span<const PageHashes>(pages).first(" << pages.size() << "),\n"
        << "};\n\n"
        << "} // namespace\n\n"
        << "const AssetTable& " << o.function << "() { return table; }\n\n"
        << "} // namespace velto::content\n";
    return out.str();
}

bool is_identifier(std::string_view name, bool qualified) {
    if (name.empty())
        return false;
    bool at_start = true;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (qualified && c == ':' && i + 1 < name.size() && name[i + 1] == ':' && !at_start) {
            ++i;
            at_start = true;
            continue;
        }
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && !at_start))
            return false;
        at_start = false;
    }
    return !at_start;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xe  ? 3
                        : (c >> 3) == 0x1e ? 4
                                           : 0;
        if (length == 0 || i + length > text.size())
            return false;
        unsigned long cp = length == 1 ? c : c & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3f);
        }
        static constexpr unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

std::string generate_scripts(const Options& o) {
    if (!is_identifier(o.name_space, true))
        fail("--namespace is not a C++ namespace name: " + o.name_space);
    std::ostringstream out;
    out << "// Generated by tools/embed_assets from";
    for (const auto& [name, file] : o.scripts)
        out << " " << file.filename().string();
    out << ". Do not edit.\n#include <string_view>\n\nnamespace " << o.name_space << " {\n";
    std::map<std::string, bool> seen;
    for (size_t i = 0; i < o.scripts.size(); ++i) {
        const auto& [name, file] = o.scripts[i];
        if (!is_identifier(name, false))
            fail("--script name is not a C++ function name: " + name);
        if (std::exchange(seen[name], true))
            fail("--script name given twice: " + name);
        std::string text = read_file(file);
        if (text.empty())
            fail(file.string() + " is empty");
        if (text.find('\0') != std::string::npos)
            fail(file.string() + " holds a NUL character");
        if (!is_utf8(text))
            fail(file.string() + " is not UTF-8");
        out << "\n// " << file.filename().string() << ": " << text.size() << " bytes\n"
            << "std::string_view " << name << "() {\n    static constexpr char text[] =\n";
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            out << "        " << cpp_string(std::string_view(text).substr(at, end - at)) << "\n";
            at = end;
        }
        out << "        ;\n    return {text, sizeof text - 1};\n}\n";
    }
    out << "\n} // namespace " << o.name_space << "\n";
    return out.str();
}

// Leaves an unchanged output untouched so that nothing downstream rebuilds.
void write_output(const fs::path& output, const std::string& text) {
    std::error_code ec;
    if (fs::exists(output, ec) && read_file(output) == text)
        return;
    fs::create_directories(output.parent_path(), ec);
    std::string temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            fail("cannot write " + temporary);
    }
    fs::rename(temporary, output, ec);
    if (ec)
        fail("cannot write " + output.string() + ": " + ec.message());
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0)
        fail("libsodium failed to initialise");
    Options o = parse_options(argc, argv);
    if (!o.scripts.empty()) {
        write_output(o.output, generate_scripts(o));
        return 0;
    }
    std::map<std::string, bool> used;
    auto entries = collect(o, used);
    if (entries.empty())
        fail(o.input.string() + " holds no files");
    for (const auto& [key, value] : o.defines)
        if (!used[key])
            fail("@" + key + "@ appears in no text asset");

    write_output(o.output, generate(o, entries));
    return 0;
}
