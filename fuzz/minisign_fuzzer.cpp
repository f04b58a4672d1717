// The minisign signature arrives in the update server's manifest, so its parser and the base64
// beneath it read outside input; the public key goes through the same parsers. The input is taken
// as a decoded signature or key file, and as the base64 text the manifest carries. Properties
// checked on every input:
// - parsing, decoding and verifying never crash, never throw and never trip a sanitizer;
// - base64 is strict: text that decodes is exactly the encoding of what it decodes to;
// - a signature or key that parses, written out again, parses to the same fields;
// - verification against minisign's author key (over the 4 bytes "test" that its published
//   signatures cover) succeeds only for a signature that parses and names that key.

#include "update/base64.h"
#include "update/minisign.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

using namespace velto::update;

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s: %.*s\n", what,
                 static_cast<int>(input.size() > 400 ? 400 : input.size()), input.data());
    std::abort();
}

constexpr std::string_view author_key_file =
    "untrusted comment: minisign public key E7620F1842B4E81F\n"
    "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";
constexpr std::string_view author_signature_file =
    "untrusted comment: signature from minisign secret key\n"
    "RWQf6LRCGA9i59SLOFxz6NxvASXDJeRtuZykwQepbDEGt87ig1BNpWaVWuNrm73YiIiJbq71Wi+dP9eKL8OC351vwIasSS"
    "bXxwA=\n"
    "trusted comment: timestamp:1555779966\tfile:test\n"
    "QtKMXWyYcwdpZAlPF7tE2ENJkRd1ujvKjlj1m9RtHTBnZPa5WKU5uWRs5GoP5M/VqE81QFuMKI5k/SfNQUaOAA==\n";
constexpr std::array<std::uint8_t, 4> signed_message = {'t', 'e', 's', 't'};

// base64 of `tag`, then the key id, then `rest`: the second line of a key or signature file.
template<size_t N>
std::string encoded(std::string_view tag, const std::array<std::uint8_t, 8>& id,
                    const std::array<std::uint8_t, N>& rest) {
    std::string bytes(tag);
    bytes.append(id.begin(), id.end());
    bytes.append(rest.begin(), rest.end());
    return base64_encode(bytes);
}

// Written with "\r\n" so that a trusted comment ending in "\r" (a line that ended "\r\r\n") reads
// back as it was.
std::string signature_file(const MinisignSignature& sig) {
    const std::string global(sig.global_signature.begin(), sig.global_signature.end());
    return "untrusted comment: x\r\n" +
           encoded(sig.prehashed ? "ED" : "Ed", sig.key_id, sig.signature) +
           "\r\ntrusted comment: " + sig.trusted_comment + "\r\n" + base64_encode(global) + "\r\n";
}

void check_base64(std::string_view input) {
    auto decoded = base64_decode(input);
    if (decoded && base64_encode(decoded->data(), decoded->size()) != input)
        fail("base64 that decodes is not the encoding of its bytes", input);
}

void check_signature(std::string_view input) {
    auto sig = parse_minisign_signature(input);
    if (!sig) {
        if (sig.error().code() != UpdateErrc::SignatureRejected)
            fail("a signature refused with another error", input);
        return;
    }
    auto again = parse_minisign_signature(signature_file(*sig));
    if (!again || again->prehashed != sig->prehashed || again->key_id != sig->key_id ||
        again->signature != sig->signature || again->trusted_comment != sig->trusted_comment ||
        again->global_signature != sig->global_signature)
        fail("signature round trip", input);
}

void check_public_key(std::string_view input) {
    auto key = parse_minisign_public_key(input);
    if (!key) {
        if (key.error().code() != UpdateErrc::SignatureRejected)
            fail("a public key refused with another error", input);
        return;
    }
    const std::string file = "untrusted comment: x\n" + encoded("Ed", key->key_id, key->key) + "\n";
    auto again = parse_minisign_public_key(file);
    if (!again || again->key_id != key->key_id || again->key != key->key)
        fail("public key round trip", input);
}

void check_verification(std::string_view input) {
    static const std::string author_key = base64_encode(author_key_file);
    static const std::string author_signature = base64_encode(author_signature_file);
    static const auto author_id = parse_minisign_public_key(author_key_file)->key_id;
    const std::string input_base64 = base64_encode(input);

    // The input as the signature file, then as the key file; each once as the manifest's text.
    if (verify_minisign(signed_message, input_base64, author_key)) {
        auto sig = parse_minisign_signature(input);
        if (!sig || sig->key_id != author_id)
            fail("a signature that verifies but does not parse or names another key", input);
    }
    if (verify_minisign(signed_message, author_signature, input_base64)) {
        auto key = parse_minisign_public_key(input);
        if (!key || key->key_id != author_id)
            fail("a key that verifies but does not parse or has another id", input);
    }
    (void)verify_minisign(signed_message, input, author_key);
    (void)verify_minisign(signed_message, author_signature, input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_base64(input);
    check_signature(input);
    check_public_key(input);
    check_verification(input);
    return 0;
}
