// A connection's files over an open SFTP session. A place's `inner` is the full path on the server.
#pragma once

#include "storage/storage.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace qv::sftp {
class Session;
}

namespace qv::storage {

// Opens another session to the same server as the same user.
using SessionOpener = std::function<Result<std::shared_ptr<sftp::Session>>()>;

// A storage over a session that other storages of the same connection share. Listing rows and
// failures carry the server's names; the caller gives a listing its page path and parent. Making a
// folder that is there already fails with os code EEXIST; deletes never follow links; the login
// folder is never removed as a tree. `reopen`, where given, removes what an upload left after its
// session ended mid-write.
std::unique_ptr<Storage> sftp_storage(std::shared_ptr<sftp::Session> session, SessionOpener reopen = {});

} // namespace qv::storage
