// What an FTP connection hands the FTP storage: its server, login and root folder.
#pragma once

#include "conn/connection.hpp"
#include "storage/ftps/ftps.hpp"

#include <string>

namespace qv::conn {

// "ftps://<host>:<port>" (21 when the port is 0; TLS is always asked for on that port, never
// implied by it), the user and the secret as they are, even when empty, and the root folder.
storage::FtpSettings ftp_settings(const Connection& connection, std::string secret);

} // namespace qv::conn
