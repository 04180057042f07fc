// Reading minisign keys and signatures and checking them with libsodium.
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace qv::update::minisign {

// Turns minisign text into fixed-size binary fields and checks a message against them. Both
// parsers cut their text into lines, match the comment prefixes and decode the base64 lines to
// exact lengths, so malformed input is refused before a field is used. Parsing says nothing about
// who signed: that is left to verify(), which compares key ids, checks the signature over the
// message or its hash, and then checks the global signature over the first signature and the
// trusted comment.
static constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
static constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init() answers 1 when the library is already set up, so only a negative result counts as
// failure.
static void init_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            std::abort(); // NOTE: only fails without a usable random source, before anything is verified
    });
}

Result<std::string> decode_base64(std::string_view text) {
    // Four characters carry three bytes, and the extra 3 leave room for an incomplete last group:
    // 56 characters get 56 / 4 * 3 + 3 = 45 bytes, of which a key line uses 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    int status = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                                   text.size(), " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL);
    // Given an end pointer, sodium can report success although it stopped early, so text left over
    // after the base64 has to be caught by comparing the end.
    if (status != 0 || end != text.data() + text.size())
        return fail("not base64");
    out.resize(length);
    return out;
}

// The lines of a small text file; a last line break and carriage returns before line breaks are dropped.
static std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; an empty
    // text gives no lines, but an empty line between others counts.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto at = text.find('\n');
        auto line = text.substr(0, at);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return lines;
}

template <std::size_t N> static bool decode_exact(std::string_view line, std::array<std::uint8_t, N>& out) {
    auto bytes = decode_base64(line);
    // The exact length is what keeps the copy below within both buffers; on failure `out` stays as
    // it was.
    if (!bytes || bytes->size() != N)
        return false;
    std::memcpy(out.data(), bytes->data(), N);
    return true;
}

// Base64 is undone twice, first for the whole file and then for its key line.
Result<PublicKey> parse_public_key(std::string_view text) {
    static const Error invalid("the update key of this build is not a minisign public key");
    auto file = decode_base64(text);
    if (!file)
        return fail(invalid);
    auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return fail(invalid);
    // Two algorithm letters, the 8-byte key id, then the 32-byte key from offset 10.
    std::array<std::uint8_t, 2 + 8 + 32> packed{};
    if (!decode_exact(lines[1], packed) || packed[0] != 'E' || packed[1] != 'd')
        return fail(invalid);
    PublicKey key;
    std::memcpy(key.key_id.data(), packed.data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), packed.data() + 10, key.key.size());
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    static const Error invalid("the update's signature is not a minisign signature");
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return fail(invalid);
    // Laid out like the key line, but with 64 signature bytes from offset 10: 74 bytes in all.
    std::array<std::uint8_t, 2 + 8 + 64> packed{};
    if (!decode_exact(lines[1], packed) || packed[0] != 'E')
        return fail(invalid);
    Signature signature;
    if (packed[1] == 'd')
        signature.algorithm = Algorithm::Plain;
    else if (packed[1] == 'D')
        signature.algorithm = Algorithm::Prehashed;
    else
        return fail(invalid);
    std::memcpy(signature.key_id.data(), packed.data() + 2, signature.key_id.size());
    std::memcpy(signature.signature.data(), packed.data() + 10, signature.signature.size());
    // Kept without its prefix, because the global signature is checked over the comment's text
    // alone.
    signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
    if (!decode_exact(lines[3], signature.global_signature))
        return fail(invalid);
    return signature;
}

static bool verifies(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message,
                     const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::byte> message) {
    init_sodium();
    if (signature.key_id != key.key_id)
        return fail("the update is signed with a key this build does not trust");
    std::span<const std::uint8_t> signed_bytes(reinterpret_cast<const std::uint8_t*>(message.data()),
                                               message.size());
    // Declared outside the branch because `signed_bytes` may point into it until the signature is
    // checked.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    if (signature.algorithm == Algorithm::Prehashed) {
        crypto_generichash(hash.data(), hash.size(), signed_bytes.data(), signed_bytes.size(), nullptr, 0);
        signed_bytes = hash;
    }
    if (!verifies(signature.signature, signed_bytes, key))
        return fail("the update file's signature does not verify");
    // The signed message is the 64 raw signature bytes followed directly by the comment, so a
    // 20-byte comment gives 84 bytes.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!verifies(signature.global_signature, global, key))
        return fail("the update file's trusted comment does not verify");
    return {};
}

} // namespace qv::update::minisign
