#pragma once
// minisign signature verification (Ed25519; BLAKE2b-512 for pre-hashed signatures).
//
// The public key and the signature arrive as the configuration and the manifest carry them: base64
// of the whole minisign public key file and of the whole signature file. Every check runs in a
// fixed order and fails with its own text (see verify_minisign). Thread-safe.

#include "update/errors.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velto::update {

using Blake2b512 = std::array<std::uint8_t, 64>;

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false; // "ED": the signature covers BLAKE2b-512 of the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The decoded texts (the .pub and .minisig file contents): SignatureRejected on a bad format or
// an unknown algorithm.
UpdateResult<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
UpdateResult<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// 1. base64 of the key and the signature (BadBase64), each decoding to UTF-8 text
//    (SignatureNotText); 2. key format; 3. signature format and algorithm; 4. equal key ids;
// 5. the signature over the data, then the global signature over signature and trusted comment.
// `digest`, when given, is the BLAKE2b-512 of `data`, computed while the data streamed in: a
// pre-hashed signature is then checked without reading `data` at all (which may be a mapping of
// a file that was never read into memory), a legacy one still reads it whole.
UpdateResult<void> verify_minisign(std::span<const std::uint8_t> data,
                                   std::string_view signature_base64,
                                   std::string_view public_key_base64,
                                   const Blake2b512* digest = nullptr);

// "Invalid encoding in minisign data" and its siblings, for tests and tools.
inline constexpr char minisign_invalid_encoding[] = "Invalid encoding in minisign data";
inline constexpr char minisign_unsupported_algorithm[] =
    "This signature algorithm is not supported by this implementation";
inline constexpr char minisign_key_mismatch[] =
    "The signature was created with a different key than the one provided";
inline constexpr char minisign_verification_failed[] = "The signature verification failed";

} // namespace velto::update
