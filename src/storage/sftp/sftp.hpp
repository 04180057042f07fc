// A connection's files over an open SFTP session. A place's `inner` is relative to the connection's
// root, as with every other protocol.
#pragma once

#include "storage/remote.hpp"
#include "storage/storage.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv::sftp {
class Session;
struct SftpSettings;
}

namespace qv::storage {

// Opens another session to the same server as the same user.
using SessionOpener = std::function<Result<std::shared_ptr<sftp::Session>>()>;

// A storage over a session that other storages of the same connection share. Paths are joined to
// `root` as the server takes them: "." (the login folder) when both are empty, a root of "/" is the
// server's top. Listing rows and failures carry the server's names and full paths. Making a folder
// that is there already fails with os code EEXIST; deletes never follow links; the login folder is
// never removed as a tree. `reopen`, where given, removes what an upload left after its session
// ended mid-write.
std::unique_ptr<Storage> sftp_storage(std::shared_ptr<sftp::Session> session, std::string root,
                                      SessionOpener reopen = {});

// The session settings of a connection: its server, login, host key rule, and the secret.
sftp::SftpSettings sftp_settings(const Reach& reach, std::string secret);
// Opens the connection's session; a later session reads the secret again.
Result<std::shared_ptr<Storage>> open_sftp_storage(const Reach& reach, const Secret& secret);

} // namespace qv::storage
