// WebDAV as a storage: PROPFIND one level at a time, ranged GET, PUT then MOVE, MKCOL, DELETE.
#pragma once

#include "storage/curl.hpp"
#include "storage/remote.hpp"
#include "storage/storage.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv::storage {

// What a WebDAV connection is built from; paths handed to the storage (a remote place's `inner`)
// are relative to `root` below `endpoint`.
struct WebdavSettings {
    std::string endpoint; // the server's WebDAV folder: https, or http only to this computer
    std::optional<std::string> username;
    std::optional<std::string> password; // only with a username
    std::string root;
    curl::Options transport;
    std::uint64_t listing_cap = 32 << 20; // bytes of one PROPFIND answer
    std::size_t walk_cap = 1'000'000;     // items of one walk
};

// Contacts no server: a bad endpoint is refused here, everything else shows at the first request.
Result<std::shared_ptr<Storage>> webdav_storage(WebdavSettings settings);

// The endpoint and root as saved; the user and the secret only together with a user, so without
// one no login goes out even when a secret is stored.
WebdavSettings webdav_settings(const Reach& reach, const std::string& secret);
Result<std::shared_ptr<Storage>> open_webdav_storage(const Reach& reach, const Secret& secret);

} // namespace qv::storage
