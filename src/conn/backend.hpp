// An opened connection (`Backend`) and a path resolved to the place it names (`Location`).
#pragma once

#include "base/paths.hpp"

#include <memory>
#include <string>

namespace qv::storage {
class Storage;
}

namespace qv::conn {

// How paths inside the connection are formed: relative to the connection's root without a leading
// "/" (storage back-ends), or as full server paths (SFTP).
enum class BackendKind { Storage, Sftp };

// Cheap to copy: every copy shares the one storage handle.
struct Backend {
    BackendKind kind = BackendKind::Storage;
    std::shared_ptr<storage::Storage> storage;
    std::string root; // Sftp: the connection's root as saved, not trimmed
};

enum class LocationKind { Local, Remote };

struct Location {
    LocationKind kind = LocationKind::Local;
    // Local: the text as given; Remote: the path inside the connection in the back-end's form.
    std::string path;
    std::string connection; // Remote: the connection's id
    Backend backend;        // Remote only

    // The place its storage reads: the local item, or the remote path as `inner`.
    Place place() const;
    // A child: `name` may be a relative path with "/" between its names.
    Location joined(std::string_view name) const;
};

} // namespace qv::conn
