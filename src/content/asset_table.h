#pragma once
// The embedded asset table: every file of dist/ as one independent brotli stream, with the content
// hashes that complete the policy of an HTML page. tools/embed_assets writes the table as
// constants at build time; nothing here is read from disk. Read-only, so any thread may use it.

#include <cstddef>
#include <span>
#include <string_view>

namespace velto::content {

enum class HashTarget : unsigned char { Script, Style };

// A policy source such as "'sha256-<base64>'", and the directive it completes.
struct CspHash {
    HashTarget target;
    std::string_view source;
};

struct Asset {
    std::string_view key;                      // begins with "/"
    std::span<const unsigned char> compressed; // one brotli stream
    std::size_t size;                          // decompressed size
};

// Hashes of the inline scripts and styles of one HTML asset, in document order.
struct PageHashes {
    std::string_view key;
    std::span<const CspHash> hashes;
};

// Assets and pages are sorted by key.
struct AssetTable {
    std::span<const Asset> assets;
    std::span<const CspHash> script_hashes; // one per script asset
    std::span<const PageHashes> pages;
};

// The program's own table, built from dist/.
[[nodiscard]] const AssetTable& embedded_assets();

} // namespace velto::content
