// Deciding whether to trust an SSH server's host key, from the user's own known_hosts file, and
// the home-folder expansion of key paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::sftp {

// A public key as it travels in SSH: its type name and its whole wire blob (which starts with
// that name again).
struct PublicKey {
    std::string type;
    std::string blob;
};

// The key a base64 wire blob holds; none when the text is not base64 or names no key type.
std::optional<PublicKey> public_key_from_base64(std::string_view text);

enum class Lookup {
    Matches,     // a line for the host holds exactly this key, none holds another of its type
    NotRecorded, // no line for the host holds a key of this type (also: no file)
    Differs,     // a line for the host holds another key of this type
    Revoked,     // a "@revoked" line holds this key
    Failed,      // nothing decided, and the file or a line for the host could not be read
};

// "<host>" on port 22, else "[<host>]:<port>": the name OpenSSH records the server under.
std::string looked_up_name(std::string_view host, std::uint16_t port);

// The outcome for a known_hosts file's bytes. Fields are split on runs of spaces or tabs; a line
// for the host whose key cannot be decoded decides nothing, so it can never outweigh a line that
// does; "@cert-authority" lines are left out.
Lookup lookup_in(std::string_view file, std::string_view name, const PublicKey& key);

// "$HOME/.ssh/known_hosts" with HOME when set and not empty, else with the account's home folder.
std::optional<std::string> known_hosts_path();

// The lookup in the user's file, read afresh: a file that cannot be opened records nothing, one
// that cannot be read to its end fails the lookup.
Lookup lookup_known_hosts(std::string_view name, const PublicKey& key);

// Whether to go on with a server that presents `key`: only a recorded key is trusted; a host that
// is not recorded, or whose recorded key differs or is revoked, is refused; `trust_new_host`
// decides only when the lookup could not be made at all.
struct SftpHandler {
    std::string host;
    std::uint16_t port = 22; // the effective port
    bool trust_new_host = false;

    bool verify_host_key(const PublicKey& key) const;
};

// Whether the outcome of a lookup lets the connection go on.
bool accepts(Lookup outcome, bool trust_new_host);

// A key path with a leading "~/" taken as $HOME (its trailing "/"s dropped); any other text, and
// every text when HOME is unset or not valid UTF-8, unchanged.
std::string expand_home(std::string_view path);

} // namespace qv::sftp
