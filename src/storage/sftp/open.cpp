// An SFTP connection's storage from its saved facts: a session of its own, opened now.
#include "storage/sftp/session.hpp"
#include "storage/sftp/sftp.hpp"

namespace qv::storage {

sftp::SftpSettings sftp_settings(const Reach& reach, std::string secret) {
    sftp::SftpSettings settings;
    settings.host = reach.host;
    settings.port = reach.port;
    settings.user = reach.user;
    settings.key_path = reach.key_path;
    settings.trust_new_host = reach.trust_new_host;
    settings.secret = std::move(secret);
    return settings;
}

Result<std::shared_ptr<Storage>> open_sftp_storage(const Reach& reach, const Secret& secret) {
    auto session = TRY(sftp::open_sftp(sftp_settings(reach, secret.text)));
    // NOTE: a later session reads the secret again rather than keep it in memory.
    SessionOpener reopen = [reach, read_again = secret.read_again] {
        return sftp::open_sftp(sftp_settings(reach, read_again ? read_again() : std::string()));
    };
    return std::shared_ptr<Storage>(sftp_storage(std::move(session), reach.root, std::move(reopen)));
}

} // namespace qv::storage
