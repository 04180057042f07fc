// The settings of an FTP connection's storage.
#include "conn/ftp_settings.hpp"

namespace qv::conn {

// Builds the FTP storage's settings from a saved record plus the secret, which arrives separately
// because the record has no field for it.
storage::FtpSettings ftp_settings(const Connection& connection, std::string secret) {
    constexpr std::uint16_t kFtpPort = 21;
    auto port = connection.port == 0 ? kFtpPort : connection.port;
    storage::FtpSettings settings;
    settings.endpoint = "ftps://" + connection.host + ":" + std::to_string(port);
    settings.user = connection.user;
    settings.password = std::move(secret);
    settings.root = connection.root;
    return settings;
}

} // namespace qv::conn
