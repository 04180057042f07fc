// Minisign-format key pairs and signatures made in the test with libsodium.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::test {

inline std::string to_base64(std::string_view bytes) {
    // The encoded length counts the terminating NUL that sodium_bin2base64 writes, so the buffer
    // must have room for it. Three bytes give a length of 5, of which 4 characters remain after
    // the resize.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// The view borrows the array's bytes, so the array has to outlive it. Callers that append to the
// text copy it into a std::string first.
template <std::size_t N> std::string_view as_text(const std::array<std::uint8_t, N>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

enum class Hashing { Plain, Prehashed };

struct SigningKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};

    static SigningKey make() {
        // sodium_init answers 1 when the library is already initialised, so only a negative result
        // is a failure and keys can be made repeatedly.
        if (sodium_init() < 0)
            std::abort();
        SigningKey key;
        crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
        // The id is drawn at random and not derived from the key, so two keys differ in both.
        randombytes_buf(key.id.data(), key.id.size());
        return key;
    }

    // The two-line public-key file.
    std::string public_key_file() const {
        // The second line encodes 2 + 8 + 32 = 42 bytes, which is 56 base64 characters. Its tag
        // stays "Ed" even for a key that signs prehashed files.
        return "untrusted comment: minisign public key of the test\n" +
               to_base64(std::string("Ed") + std::string(as_text(id)) + std::string(as_text(public_key))) +
               "\n";
    }
    // The form a build setting holds: the file in base64.
    std::string setting() const { return to_base64(public_key_file()); }

    std::array<std::uint8_t, 64> detached(std::string_view message) const {
        std::array<std::uint8_t, 64> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key.data());
        return signature;
    }

    // A whole signature file for `message`.
    std::string sign(std::string_view message, Hashing hashing = Hashing::Plain,
                     std::string trusted_comment = "timestamp:1700000000\tfile:quorvel") const {
        // Declared outside the branch because signed_bytes may point into it until the signature
        // is made.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        std::string_view signed_bytes = message;
        if (hashing == Hashing::Prehashed) {
            crypto_generichash(hash.data(), hash.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                               nullptr, 0);
            signed_bytes = as_text(hash);
        }
        auto signature = detached(signed_bytes);
        // The second signature covers the 64 raw bytes of the first one followed by the comment's
        // text, without the "trusted comment: " prefix. Changing the comment therefore breaks this
        // signature and leaves the first one valid.
        auto global = detached(std::string(as_text(signature)) + trusted_comment);
        std::string algorithm = hashing == Hashing::Prehashed ? "ED" : "Ed";
        return "untrusted comment: signature from the test key\n" +
               to_base64(algorithm + std::string(as_text(id)) + std::string(as_text(signature))) + "\n" +
               "trusted comment: " + trusted_comment + "\n" + to_base64(std::string(as_text(global))) + "\n";
    }
};

} // namespace qv::test
