#pragma once
// The local content server: answers every request to kiln://localhost from the embedded asset
// table. It opens no file, keeps nothing between requests (each asset is decompressed anew and no
// copy stays behind) and never fails to answer: unknown paths get the splash page. Pure
// functions of the request and the table; any thread may call them.

#include "base/content_origin.h"
#include "content/asset_table.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::content {

struct Response {
    int status = 200;
    // In sending order: Access-Control-Allow-Origin, Content-Type, then Content-Security-Policy
    // for HTML pages.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header, or nullptr.
    [[nodiscard]] const std::string* header(std::string_view name) const;
};

// The decompressed bytes of `key` ("/" is put in front if missing), or nothing.
[[nodiscard]] std::optional<std::string> asset_get(const AssetTable& table, std::string_view key);

// The global script hashes followed by those of the page `html_key`.
[[nodiscard]] std::vector<CspHash> content_hashes(const AssetTable& table,
                                                  std::string_view html_key);

// The name a request asks for: the path of a kiln://localhost URI without query, fragment, one
// trailing "/" and the leading "/", percent-decoded; "index.html" when that leaves nothing (also
// for any URI outside kiln://localhost).
[[nodiscard]] std::string requested_name(std::string_view uri);

// The response to `uri` from `table`; `policy` is the configured policy that HTML pages complete.
[[nodiscard]] Response serve(const AssetTable& table, std::string_view policy,
                             std::string_view uri);

} // namespace velto::content
