// What a saved connection gives the storage of its protocol, and the one table from a connection's
// kind to the opener of that protocol's storage.
#pragma once

#include "storage/storage.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv::storage {

// The facts that reach one server or share, as the connection was saved; never its secret. Each
// protocol reads the ones it needs.
struct Reach {
    std::string endpoint = {};
    std::string bucket = {};
    std::string region = {};
    std::string host = {};
    std::uint16_t port = 0; // 0: the protocol's usual port
    std::string user = {};
    std::string key_path = {};
    bool trust_new_host = false;
    std::string root = {}; // the folder every path inside the connection starts from
};

// The connection's secret as read for this opening (the caller wipes it afterwards), and a way to
// read it again for a later session rather than keep it in memory.
struct Secret {
    const std::string& text;
    std::function<std::string()> read_again;
};

using Opener = Result<std::shared_ptr<Storage>> (*)(const Reach& reach, const Secret& secret);

// The storage of a connection of `kind` ("s3", "ftp", "webdav", "sftp"); its places' `inner` paths
// are relative to the connection's root. "Unknown connection type: <kind>" for any other kind, the
// protocol's own text for facts it refuses or a server it cannot open a session with.
Result<std::shared_ptr<Storage>> open_remote(std::string_view kind, const Reach& reach, const Secret& secret);

} // namespace qv::storage
