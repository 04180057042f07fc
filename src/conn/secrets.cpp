// Connection secrets: the store's limits and texts over the platform's secret store.
#include "conn/secrets.hpp"

#include "base/text.hpp"
#include "platform/keyring.hpp"

#include <cstring>

namespace qv::conn {

namespace {

constexpr std::string_view kIdentifier = "com.halvane.quorvel";
constexpr std::size_t kMaxIdBytes = 513;
constexpr std::size_t kMaxSecretUnits = 1280;

Result<keyring::Key> secret_entry(std::string_view id) {
    if (id.size() > kMaxIdBytes)
        return fail("Value of 'user' is longer than the platform limit of 513 chars");
    std::string target = std::string(id) + "." + std::string(kIdentifier);
    return keyring::Key{std::move(target), std::string(kIdentifier), std::string(id)};
}

// How many UTF-16 code units the UTF-8 text takes: two for a character outside the BMP.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) == 0x80)
            continue;
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

void wipe(std::string& text) {
    // NOTE: the whole capacity, so a short text kept inside the string object goes too.
    explicit_bzero(text.data(), text.capacity());
    text.clear();
}

std::string get_secret(std::string_view id) {
    auto key = secret_entry(id);
    if (!key)
        return "";
    auto stored = keyring::read(*key);
    if (!stored || !*stored)
        return "";
    std::string secret = std::move(**stored);
    wipe(**stored);
    if (!is_valid_utf8(secret)) {
        wipe(secret);
        return "";
    }
    return secret;
}

Result<void> set_secret(std::string_view id, std::string_view secret) {
    auto key = TRY(secret_entry(id));
    if (secret.empty()) {
        (void)keyring::remove(key);
        return {};
    }
    if (utf16_units(secret) > kMaxSecretUnits)
        return fail("Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars");
    return keyring::write(key, key.target, secret);
}

void delete_secret(std::string_view id) {
    auto key = secret_entry(id);
    if (key)
        (void)keyring::remove(*key);
}

bool has_secret(std::string_view id) {
    auto key = secret_entry(id);
    if (!key)
        return false;
    auto found = keyring::exists(*key);
    return found && *found;
}

} // namespace qv::conn
