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
// failures carry the server's names; the caller gives a listing its page path and parent.
std::unique_ptr<Storage> sftp_storage(std::shared_ptr<sftp::Session> session);

// Makes the folder and every missing level above it, top down. Only the last level's answer
// counts: a refused MKDIR is still a success when a folder turns out to be there.
Result<void> sftp_make_dir_at(sftp::Session& session, std::string_view path);

// Removes the folder with everything below it: files and links first (a link to a folder goes as
// a link, its target untouched), then every folder from the deepest up. The first failure ends it
// and is the answer. The login folder ("." or "") is refused.
Result<void> sftp_remove_tree(sftp::Session& session, std::string_view path);

} // namespace qv::storage
