// A connection's files over an open SFTP session. A place's `inner` is the full path on the server.
#pragma once

#include "storage/storage.hpp"

#include <memory>
#include <string_view>

namespace qv::sftp {
class Session;
}

namespace qv::storage {

// A storage over a session that other storages of the same connection share. Listing rows and
// failures carry the server's names; the caller gives a listing its page path and parent. Making a
// folder that is there already fails with os code EEXIST; deletes never follow links; the login
// folder is never removed as a tree.
std::unique_ptr<Storage> sftp_storage(std::shared_ptr<sftp::Session> session);

} // namespace qv::storage
