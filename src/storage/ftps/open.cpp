// An FTP connection's storage from its saved facts.
#include "storage/ftps/ftps.hpp"

namespace qv::storage {

// Turns a saved connection into FtpSettings and opens the storage from them; ca_file stays empty,
// which leaves the system's authorities as the trusted ones.
FtpSettings ftp_settings(const Reach& reach, std::string secret) {
    constexpr std::uint16_t kFtpPort = 21;
    auto port = reach.port == 0 ? kFtpPort : reach.port;
    FtpSettings settings;
    settings.endpoint = "ftps://" + reach.host + ":" + std::to_string(port);
    settings.user = reach.user;
    settings.password = std::move(secret);
    settings.root = reach.root;
    return settings;
}

Result<std::shared_ptr<Storage>> open_ftps_storage(const Reach& reach, const Secret& secret) {
    // The settings take their own copy of the secret's text.
    return std::shared_ptr<Storage>(TRY(FtpStorage::open(ftp_settings(reach, secret.text))));
}

} // namespace qv::storage
