// A folder on an FTP server reached over explicit TLS, as a storage: paths are relative to the
// connection's root folder ("" is its top) and travel as the server's bytes.
#pragma once

#include "storage/remote.hpp"
#include "storage/storage.hpp"

#include <memory>
#include <string>

namespace qv::storage {

// What a connection hands the FTP storage.
struct FtpSettings {
    std::string endpoint; // "ftps://<host>:<port>"; TLS is negotiated on that port (AUTH TLS)
    std::string user;     // empty: log in with an empty user name
    std::string password; // empty: log in with an empty password
    std::string root;     // absolute ("/srv/ftp") or relative to the login folder; empty: the login folder
    // The authorities trusted for the server's certificate (a PEM file); empty: the system's.
    std::string ca_file;
};

class FtpStorage : public Storage {
  public:
    // Refuses an endpoint that is not "ftps://host[:port]" (a user or path in it included) without
    // contacting the server: the first operation connects.
    static Result<std::shared_ptr<FtpStorage>> open(FtpSettings settings);
};

// "ftps://<host>:<port>" (21 when the port is 0; TLS is always asked for on that port, never
// implied by it), the user and the secret as they are, even when empty, and the root folder.
FtpSettings ftp_settings(const Reach& reach, std::string secret);
Result<std::shared_ptr<Storage>> open_ftps_storage(const Reach& reach, const Secret& secret);

} // namespace qv::storage
