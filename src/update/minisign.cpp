/*
 * Checks a minisign signature over a block of data against a public key. Both arrive as base64 of
 * a whole minisign text file, so there are two layers of base64: the outer one is removed first,
 * then the parsers decode the binary lines inside. Parsing checks the format alone;
 * verify_minisign then compares the key ids, checks the signature over the data, and checks a
 * second signature that covers the first one and the trusted comment. The first failure ends the
 * check with an error.
 */
#include "update/minisign.h"

#include "update/base64.h"

#include "base/utf8.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velto::update {

namespace {

// The trailing space belongs to the prefix; the signed comment starts right after it.
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::unexpected<UpdateError> rejected(const char* text) {
    return update_error(UpdateErrc::SignatureRejected, text);
}

// Lines end in "\n", optionally preceded by "\r"; a final line break ends the last line rather
// than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b",
    // empty text gives no lines, and a lone "\n" gives one empty line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // Without this exit `nl + 1` would wrap to 0, nothing would be removed and the loop would
        // never end.
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool is_utf8(const std::vector<std::uint8_t>& bytes) {
    return is_valid_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// Removes the outer base64 layer. Bad base64 and bytes that are not UTF-8 get different error
// codes.
UpdateResult<std::string> decode_text(std::string_view base64, const char* not_text_message) {
    auto bytes = base64_decode(base64);
    if (!bytes)
        return update_error(UpdateErrc::BadBase64, bytes.error());
    if (!is_utf8(*bytes))
        return update_error(UpdateErrc::SignatureNotText, not_text_message);
    return std::string(bytes->begin(), bytes->end());
}

// The static makes sodium_init run once, even with several threads calling. It returns 1 when the
// library was already initialised, so only a negative result is a failure.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

UpdateResult<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 2)
        return rejected(minisign_invalid_encoding);
    auto bin = base64_decode(lines[1]);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of Ed25519 key. The size is tested first
    // because the indexing after it depends on it. Either letter is accepted and not recorded; the
    // signature's own letters choose the mode.
    if (!bin || bin->size() != 42 || (*bin)[0] != 'E' || ((*bin)[1] != 'd' && (*bin)[1] != 'D'))
        return rejected(minisign_invalid_encoding);
    MinisignPublicKey key;
    std::copy_n(bin->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bin->begin() + 10, 32, key.key.begin());
    return key;
}

UpdateResult<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    // Line 1, the untrusted comment, is free text that no signature covers.
    if (lines.size() < 4)
        return rejected(minisign_invalid_encoding);
    auto bin = base64_decode(lines[1]);
    // 2 bytes of algorithm, 8 of key id and 64 of signature.
    if (!bin || bin->size() != 74)
        return rejected(minisign_invalid_encoding);
    MinisignSignature sig;
    // "Ed" means the data itself was signed, "ED" its BLAKE2b-512 hash.
    if ((*bin)[0] == 'E' && (*bin)[1] == 'd')
        sig.prehashed = false;
    else if ((*bin)[0] == 'E' && (*bin)[1] == 'D')
        sig.prehashed = true;
    else
        return rejected(minisign_unsupported_algorithm);
    std::copy_n(bin->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(bin->begin() + 10, 64, sig.signature.begin());
    if (lines[2].size() < trusted_prefix.size() || !lines[2].starts_with(trusted_prefix))
        return rejected(minisign_invalid_encoding);
    sig.trusted_comment = lines[2].substr(trusted_prefix.size());
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return rejected(minisign_invalid_encoding);
    std::copy_n(global->begin(), 64, sig.global_signature.begin());
    return sig;
}

// A given `digest` must be the BLAKE2b-512 hash of `data`: in prehashed mode it is used as it
// stands and `data` is not read. In the other mode it is ignored.
UpdateResult<void> verify_minisign(std::span<const std::uint8_t> data,
                                   std::string_view signature_base64,
                                   std::string_view public_key_base64, const Blake2b512* digest) {
    auto key_text = VELTO_TRY(decode_text(
        public_key_base64, "The public key could not be decoded as UTF-8 text: it must be "
                           "the contents of the public key file produced by minisign, "
                           "encoded as base64"));
    auto sig_text = VELTO_TRY(decode_text(
        signature_base64, "The signature could not be decoded as UTF-8 text: it must be the "
                          "contents of the .minisig file produced by the packaging tool, "
                          "encoded as base64, as a string"));
    auto key = VELTO_TRY(parse_minisign_public_key(key_text));
    auto sig = VELTO_TRY(parse_minisign_signature(sig_text));
    // Neither signature covers the key id. Comparing it gives a clearer error for a wrong key; the
    // decision rests on the checks below.
    if (key.key_id != sig.key_id)
        return rejected(minisign_key_mismatch);
    if (!sodium_ready())
        return rejected(minisign_verification_failed);

    // Holds libsodium's result, where 0 means the signature is valid.
    int ok;
    if (sig.prehashed) {
        // Declared outside the inner block because `digest` may point to it until the verification
        // call.
        Blake2b512 computed{};
        if (!digest) {
            crypto_generichash(computed.data(), computed.size(), data.data(), data.size(), nullptr,
                               0);
            digest = &computed;
        }
        ok = crypto_sign_verify_detached(sig.signature.data(), digest->data(), digest->size(),
                                         key.key.data());
    } else {
        ok = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                         key.key.data());
    }
    if (ok != 0)
        return rejected(minisign_verification_failed);

    // The second signature covers the 64 signature bytes followed by the comment, without prefix
    // or line break: a 10-byte comment makes a 74-byte message. This ties the comment to this
    // signature, so one taken from another file fails.
    std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(),
                          sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0)
        return rejected(minisign_verification_failed);
    return {};
}

} // namespace velto::update
