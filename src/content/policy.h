#pragma once
// Completion of the content security policy sent with an embedded HTML page: fresh nonces for the
// page's placeholder tokens and the build-time hashes of its scripts and styles. Any thread.

#include "base/error.h"
#include "content/asset_table.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::content {

// Tokens a page may carry in the nonce attribute of an inline <script> or <style>; each is
// replaced by a fresh number on every response.
inline constexpr std::string_view script_nonce_placeholder = "__VELTO_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__VELTO_STYLE_NONCE__";

struct Nonces {
    std::vector<std::uint64_t> script;
    std::vector<std::uint64_t> style;
};

// Replaces every placeholder in `html` with its own random 64-bit number, in decimal, drawn from
// the kernel's secure random source; returns the numbers in page order. Fails only if that source
// does (the page is then left untouched).
[[nodiscard]] Result<Nonces> replace_nonce_placeholders(std::string& html);

// `policy` ("name source ...; name source ...") with `script-src` and `style-src` completed: each
// that receives a nonce or a hash is created if missing and given "'self'" if it lacks it, then
// "'nonce-N'" per nonce and the hashes tagged for it, in order. Directives keep their order; new
// ones go last. Sources are joined by one blank, directives by "; ".
[[nodiscard]] std::string complete_policy(std::string_view policy, const Nonces& nonces,
                                          std::span<const CspHash> hashes);

} // namespace velto::content
