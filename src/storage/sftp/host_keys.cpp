// The known_hosts reader and the host-key decision; `expand_home` for key paths.
#include "storage/sftp/host_keys.hpp"

#include "base/paths.hpp"
#include "base/text.hpp"
#include "platform/posix.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qv::sftp {

namespace {

// Checks a server's public key against the user's known_hosts file. verify_host_key forms the name
// the file would use, lookup_known_hosts reads the file, and lookup_in hands each line to
// weigh_line, which raises flags in a Tally. The outcome is drawn from those flags after the last
// line, so no line ends the search early. accepts then turns the outcome and trust_new_host into a
// yes or no. Apart from this, expand_home fills in the home folder in key paths.
std::optional<std::string> decode_base64(std::string_view text) {
    // Decoded bytes are never more than the base64 characters, so this is room enough; the resize
    // below cuts it to the real length.
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    // Without an end pointer, sodium fails on text it cannot read to the end, and without an
    // ignore list a stray blank is an error too. This variant also demands the = padding.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The fields are views into line and last only as long as its text. A run of blanks counts as one
// separator, so no field is ever empty.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            break;
        auto end = line.find_first_of(" \t", at);
        if (end == std::string_view::npos)
            end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// An SSH key blob opens with the length of its type name as four big-endian bytes: 00 00 00 0b, or
// 11, is followed by the 11 characters of ssh-ed25519.
std::optional<std::string> blob_key_type(std::string_view blob) {
    if (blob.size() < 4)
        return std::nullopt;
    auto byte = [&](std::size_t i) {
        // The step through unsigned char matters where char is signed: a byte of 0x80 or more
        // would otherwise widen with its upper bits set.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(blob[i]));
    };
    std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // The subtraction cannot wrap, as blobs under 4 bytes have already returned.
    if (length == 0 || length > blob.size() - 4)
        return std::nullopt;
    return std::string(blob.substr(4, length));
}

// "|1|<salt>|<hash>": HMAC-SHA1 of the name keyed with the salt, both in base64.
bool hashed_item_matches(std::string_view item, std::string_view name) {
    constexpr std::string_view kMagic = "|1|";
    if (!item.starts_with(kMagic))
        return false;
    item.remove_prefix(kMagic.size());
    auto bar = item.find('|');
    if (bar == std::string_view::npos)
        return false;
    auto salt = decode_base64(item.substr(0, bar));
    auto hash = decode_base64(item.substr(bar + 1));
    // A SHA-1 digest has 20 bytes, so a hash of another length could not match; the salt is held
    // to the same size.
    if (!salt || !hash || salt->size() != 20 || hash->size() != 20)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
              reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &digest_size))
        return false;
    return digest_size == hash->size() && CRYPTO_memcmp(digest, hash->data(), digest_size) == 0;
}

// One matching item is enough. An item counts as the exact name or as a hash of it; patterns are
// not expanded.
bool host_list_matches(std::string_view hosts, std::string_view name) {
    for (;;) {
        auto comma = hosts.find(',');
        auto item = hosts.substr(0, comma);
        if (item == name || hashed_item_matches(item, name))
            return true;
        if (comma == std::string_view::npos)
            return false;
        hosts.remove_prefix(comma + 1);
    }
}

// What the lines seen so far say.
struct Tally {
    bool matched = false;
    bool differed = false;
    bool revoked = false;
    bool unreadable_line = false;

    // Flags are only ever raised, so the order of the lines does not matter, but the order of
    // these tests does: a key that one line matches and another revokes comes out as Revoked.
    Lookup outcome() const {
        if (revoked)
            return Lookup::Revoked;
        if (differed)
            return Lookup::Differs;
        if (matched)
            return Lookup::Matches;
        // NOTE: only when no line decided, so a bad line can never outweigh a changed key.
        if (unreadable_line)
            return Lookup::Failed;
        return Lookup::NotRecorded;
    }
};

enum class Marker { None, Revoked, Other };

void weigh_line(std::string_view line, std::string_view name, const PublicKey& key, Tally& tally) {
    // A file with Windows line ends leaves this character on the last field, where it would spoil
    // the base64 of a key without a comment after it.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    auto fields = split_fields(line);
    if (fields.empty() || fields[0].starts_with('#'))
        return;
    Marker marker = Marker::None;
    if (fields[0].starts_with('@')) {
        // @cert-authority falls under Other and its line is skipped, since it names a key that
        // signs host certificates and not the host's own key.
        marker = fields[0] == "@revoked" ? Marker::Revoked : Marker::Other;
        fields.erase(fields.begin());
    }
    if (marker == Marker::Other || fields.size() < 3)
        return;
    // With a marker removed, marked and plain lines share one layout: hosts, type, key. The type
    // is taken from inside the key blob, and the line's own type field is not read.
    auto recorded = public_key_from_base64(fields[2]);
    // NOTE: a revoked key is refused for every host, whatever the line's host field says.
    if (marker == Marker::Revoked) {
        tally.revoked = tally.revoked || (recorded && recorded->blob == key.blob);
        return;
    }
    if (!host_list_matches(fields[0], name))
        return;
    // Reached only after the host has matched, so a damaged line for some other host leaves the
    // tally alone.
    if (!recorded) {
        tally.unreadable_line = true;
        return;
    }
    // A host may have a key of each type, so a recorded ssh-rsa key says nothing about an offered
    // ssh-ed25519 one. Without this test it would count as a changed key.
    if (recorded->type != key.type)
        return;
    if (recorded->blob == key.blob)
        tally.matched = true;
    else
        tally.differed = true;
}

// Copies the value, since getenv's pointer may go stale when the environment changes. Unset gives
// nullopt, while set but empty gives an empty string.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

} // namespace

// Gives nullopt for bad base64 or a blob without a readable type name; what follows the name is
// not checked.
std::optional<PublicKey> public_key_from_base64(std::string_view text) {
    auto blob = decode_base64(text);
    if (!blob)
        return std::nullopt;
    auto type = blob_key_type(*blob);
    if (!type)
        return std::nullopt;
    return PublicKey{std::move(*type), std::move(*blob)};
}

// known_hosts keeps the bare name for port 22 and brackets it for others, so port 2222 gives
// [host]:2222. Hashed items cover this whole text, so it must be exact there too.
std::string looked_up_name(std::string_view host, std::uint16_t port) {
    if (port == 22)
        return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// What follows the last newline is weighed as well, so a file without a final newline loses
// nothing. An empty file is one empty line and gives NotRecorded.
Lookup lookup_in(std::string_view file, std::string_view name, const PublicKey& key) {
    Tally tally;
    for (;;) {
        auto end = file.find('\n');
        weigh_line(file.substr(0, end), name, key, tally);
        if (end == std::string_view::npos)
            return tally.outcome();
        file.remove_prefix(end + 1);
    }
}

// An empty HOME counts as unset and falls back to the account's home; nullopt means that neither
// gave a folder.
std::optional<std::string> known_hosts_path() {
    auto home = env_text("HOME");
    if (!home || home->empty()) {
        auto account = posix::account_home();
        if (!account || account->empty())
            return std::nullopt;
        home = std::move(*account);
    }
    return join_path(join_path(*home, ".ssh"), "known_hosts");
}

Lookup lookup_known_hosts(std::string_view name, const PublicKey& key) {
    auto path = known_hosts_path();
    if (!path)
        return Lookup::Failed;
    auto file = posix::read_file(*path);
    if (!file) {
        int code = file.error().os_code();
        bool not_opened =
            code == ENOENT || code == ENOTDIR || code == EACCES || code == EPERM || code == ELOOP;
        return not_opened ? Lookup::NotRecorded : Lookup::Failed;
    }
    return lookup_in(*file, name, key);
}

bool accepts(Lookup outcome, bool trust_new_host) {
    switch (outcome) {
    case Lookup::Matches:
        return true;
    case Lookup::NotRecorded:
    case Lookup::Differs:
    case Lookup::Revoked:
        return false;
    case Lookup::Failed:
        return trust_new_host;
    }
    return false;
}

bool SftpHandler::verify_host_key(const PublicKey& key) const {
    return accepts(lookup_known_hosts(looked_up_name(host, port), key), trust_new_host);
}

// Only a leading ~/ is expanded; ~ alone and ~name/ come back unchanged, as does the path when
// HOME is unset or not valid UTF-8. With HOME as /home/u, ~/.ssh/id becomes /home/u/.ssh/id.
// Unlike known_hosts_path, this does not fall back to the account's home.
std::string expand_home(std::string_view path) {
    if (!path.starts_with("~/"))
        return std::string(path);
    auto home = env_text("HOME");
    if (!home || !is_valid_utf8(*home))
        return std::string(path);
    return std::string(without_trailing_slashes(*home)) + "/" + std::string(path.substr(2));
}

} // namespace qv::sftp
