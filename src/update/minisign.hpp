// Minisign public keys and signatures (Ed25519, plain or over a BLAKE2b-512 hash of the file).
#pragma once

#include "base/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv::update::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm {
    Plain,     // "Ed": the signature covers the file itself
    Prehashed, // "ED": the signature covers the file's BLAKE2b-512 hash
};

struct Signature {
    Algorithm algorithm = Algorithm::Plain;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    // Covers the signature and the trusted comment, so neither can be swapped.
    std::array<std::uint8_t, 64> global_signature{};
};

// `text` is the base64 form of a whole public-key file: a comment line and the key line.
Result<PublicKey> parse_public_key(std::string_view text);
// `text` is a signature file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view text);

// Both signatures must verify against `key`, and the signature must name `key`'s id.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::byte> message);

// Base64 with padding; line breaks and spaces are skipped.
Result<std::string> decode_base64(std::string_view text);

} // namespace qv::update::minisign
