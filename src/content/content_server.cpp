/*
 * Turns a request URI into a complete response built from the embedded assets. serve() reduces the
 * URI to a name, tries a short list of keys derived from it, and decompresses the first asset that
 * fits. HTML then takes one more step: its nonce placeholders are replaced in the body, and the
 * same numbers go into the policy header together with the hashes, so body and header must come
 * from the same call. Failures become a plain-text response with status 500.
 */
#include "content/content_server.h"

#include "content/content_type.h"
#include "content/policy.h"

#include <brotli/decode.h>

#include <algorithm>

namespace velto::content {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits stays as it is. The result may hold any byte, NUL and
// invalid UTF-8 included: it is only ever compared with the table's keys.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied literally. "%2e"
        // gives 2 * 16 + 14 = 46, a "."; the loop's own step and the 2 added below pass all three
        // characters. Output is not decoded again: "%2541" ends as "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Binary search, so it relies on the table being sorted by key in byte order. The result points
// into the table and does not depend on the storage of the key.
const Asset* find_asset(const AssetTable& table, std::string_view key) {
    auto it = std::ranges::lower_bound(table.assets, key, {}, &Asset::key);
    return it != table.assets.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
    std::string out(asset.size, '\0');
    // In: the room in the buffer; out: the bytes written. A stream that yields more or fewer bytes
    // than the table states is rejected.
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
        return std::nullopt;
    return out;
}

Response error_response(std::string body) {
    Response r;
    r.status = 500;
    r.headers = {{"Access-Control-Allow-Origin", std::string(content_origin)},
                 {"Content-Type", "text/plain"}};
    r.body = std::move(body);
    return r;
}

} // namespace

const std::string* Response::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name)
            return &v;
    return nullptr;
}

// A missing asset and one that fails to decompress both give nothing, so serve() moves on to its
// next candidate in either case.
std::optional<std::string> asset_get(const AssetTable& table, std::string_view key) {
    const Asset* asset = nullptr;
    if (key.starts_with('/')) {
        asset = find_asset(table, key);
    } else {
        std::string slashed = "/" + std::string(key);
        asset = find_asset(table, slashed);
    }
    if (!asset)
        return std::nullopt;
    return decompress(*asset);
}

std::vector<CspHash> content_hashes(const AssetTable& table, std::string_view html_key) {
    std::vector<CspHash> out(table.script_hashes.begin(), table.script_hashes.end());
    auto it = std::ranges::lower_bound(table.pages, html_key, {}, &PageHashes::key);
    if (it != table.pages.end() && it->key == html_key)
        out.insert(out.end(), it->hashes.begin(), it->hashes.end());
    return out;
}

std::string requested_name(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    if (!uri.starts_with(content_origin))
        return "index.html";
    uri.remove_prefix(content_origin.size());
    if (uri.ends_with('/'))
        uri.remove_suffix(1);
    std::string path = percent_decode(uri);
    if (path.starts_with('/'))
        path.erase(0, 1);
    // Checked after the leading "/" is gone: "kiln://localhost//" leaves nothing either.
    if (path.empty())
        return "index.html";
    return path;
}

Response serve(const AssetTable& table, std::string_view policy, std::string_view uri) {
    const std::string name = requested_name(uri);
    std::optional<std::string> body;
    std::string key;
    // For "docs" the order is "/docs", "/docs.html", "/docs/index.html" and finally "/index.html",
    // the splash page.
    for (std::string candidate :
         {name, name + ".html", name + "/index.html", std::string("index.html")}) {
        // Kept after the loop: it names the asset really found, which decides below whether the
        // response is a page and which page hashes apply. The requested name could not tell, since
        // "docs" may have led to "/docs.html".
        key = candidate.starts_with('/') ? candidate : "/" + candidate;
        if ((body = asset_get(table, key)))
            break;
    }
    if (!body)
        return error_response("asset not found: " + name);

    Response r;
    r.headers = {{"Access-Control-Allow-Origin", std::string(content_origin)},
                 {"Content-Type", std::string(content_type(name, *body))}};
    if (key.ends_with(".html")) {
        auto nonces = replace_nonce_placeholders(*body);
        // Without fresh nonces the page's inline code could only be allowed with guessable ones.
        if (!nonces)
            return error_response(nonces.error().message());
        // Uses the numbers just written into the body; a browser compares the two before it runs a
        // nonced script.
        r.headers.emplace_back("Content-Security-Policy",
                               complete_policy(policy, *nonces, content_hashes(table, key)));
    }
    r.body = std::move(*body);
    return r;
}

} // namespace velto::content
