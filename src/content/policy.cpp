/*
 * Prepares the two halves of a page's script and style permissions: numbers written into the HTML,
 * and a policy that lists them. replace_nonce_placeholders() runs first and returns the numbers it
 * inserted; complete_policy() then parses the configured policy into directives, extends the
 * script and style ones, and joins the result into text again. No state is kept between calls, so
 * each response draws its own numbers.
 */
#include "content/policy.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace velto::content {

namespace {

std::string_view trim(std::string_view s) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits at ";" and then at blanks; the first word of a piece is the directive's name. Empty
// pieces, as in "a b;; c d;", are dropped, so this gives two directives.
std::vector<Directive> parse(std::string_view policy) {
    std::vector<Directive> out;
    while (!policy.empty()) {
        auto semicolon = policy.find(';');
        std::string_view piece = trim(policy.substr(0, semicolon));
        // The case without a semicolon is handled apart because npos + 1 wraps to 0, which would
        // restore the same text and loop forever.
        policy =
            semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);
        if (piece.empty())
            continue;
        Directive d;
        while (!piece.empty()) {
            auto blank = piece.find_first_of(" \t\n\r\f");
            std::string_view word = piece.substr(0, blank);
            // Trimming the rest swallows a run of blanks, so no word is ever empty.
            piece =
                blank == std::string_view::npos ? std::string_view{} : trim(piece.substr(blank));
            if (d.name.empty())
                d.name = word;
            else
                d.sources.emplace_back(word);
        }
        out.push_back(std::move(d));
    }
    return out;
}

Result<std::uint64_t> secure_random_u64() {
    std::uint64_t value = 0;
    auto* p = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop
    // continues until all eight are filled.
    while (got < sizeof value) {
        ssize_t n = getrandom(p + got, sizeof value - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::from_errno("getrandom"));
        }
        got += std::size_t(n);
    }
    return value;
}

void complete(std::vector<Directive>& directives, std::string_view name,
              const std::vector<std::uint64_t>& nonces, std::span<const CspHash> hashes,
              HashTarget target) {
    bool any_hash = false;
    for (const auto& h : hashes)
        any_hash = any_hash || h.target == target;
    // With nothing to add, the policy stays as configured. Creating a directive holding only
    // 'self' would replace the fallback to default-src and so change what the page may load.
    if (nonces.empty() && !any_hash)
        return;
    Directive* d = nullptr;
    for (auto& candidate : directives)
        if (candidate.name == name)
            d = &candidate;
    // emplace_back may move the elements, so the pointer is taken from its result and none is kept
    // from an earlier call.
    if (!d)
        d = &directives.emplace_back(Directive{std::string(name), {}});
    if (std::ranges::find(d->sources, "'self'") == d->sources.end())
        d->sources.emplace_back("'self'");
    for (auto n : nonces)
        d->sources.push_back("'nonce-" + std::to_string(n) + "'");
    for (const auto& h : hashes)
        if (h.target == target)
            d->sources.emplace_back(h.source);
}

} // namespace

Result<Nonces> replace_nonce_placeholders(std::string& html) {
    Nonces nonces;
    std::string out;
    std::size_t from = 0;
    while (true) {
        auto script = html.find(script_nonce_placeholder, from);
        auto style = html.find(style_nonce_placeholder, from);
        // npos is the largest value, so the minimum is the nearer placeholder and equals npos only
        // when neither kind is left.
        auto at = std::min(script, style);
        if (at == std::string::npos)
            break;
        // A failure returns here while the new text is still in a separate buffer, which is why
        // the page remains unchanged.
        const auto value = VELTO_TRY(secure_random_u64());
        bool is_script = at == script;
        (is_script ? nonces.script : nonces.style).push_back(value);
        out.append(html, from, at - from);
        out += std::to_string(value);
        from = at + (is_script ? script_nonce_placeholder : style_nonce_placeholder).size();
    }
    // Any replacement moves from past a token, so 0 means none was found and the copy can be
    // skipped.
    if (from == 0)
        return nonces;
    out.append(html, from);
    html = std::move(out);
    return nonces;
}

std::string complete_policy(std::string_view policy, const Nonces& nonces,
                            std::span<const CspHash> hashes) {
    // With script nonce 7 and no hashes, "script-src 'self'" becomes "script-src 'self'
    // 'nonce-7'".
    auto directives = parse(policy);
    complete(directives, "script-src", nonces.script, hashes, HashTarget::Script);
    complete(directives, "style-src", nonces.style, hashes, HashTarget::Style);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty())
            out += "; ";
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

} // namespace velto::content
