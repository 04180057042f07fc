// What a transfer's paths name, and the checks a source passes before anything is written.
#pragma once

#include "base/error.hpp"
#include "base/paths.hpp"

#include <memory>
#include <string>
#include <vector>

namespace qv::storage {
class Storage;
} // namespace qv::storage

namespace qv::xfer {

// Whether any source or the destination is remote: then the whole request is.
bool is_remote_request(const std::vector<std::string>& sources, const std::string& dest_dir);

// The place each source text names. A relative source is refused with the system's text for a
// missing path; an empty one is left to the name check (a local place with no path).
Result<std::vector<Place>> source_places(const std::vector<std::string>& sources);

// The destination folder's place: "Destination is not a directory: <text>" for one that is relative
// or no local folder.
Result<Place> destination_folder(const std::string& dest_dir);

// The storages of one job: one per kind of place and connection, so that two places on one
// connection share a storage (the runner can tell that a rename between them may work) and two
// connections never do, even when both lead to one server.
class JobStorages {
  public:
    // The storage of the place's kind, made at its first use; a remote place's must have been added.
    Result<storage::Storage*> of(const Place& place);
    // The storage that serves every place on `place`'s connection.
    void add(const Place& place, std::shared_ptr<storage::Storage> storage);
    ~JobStorages();

  private:
    struct Entry {
        PlaceKind kind;
        std::string connection;
        std::shared_ptr<storage::Storage> storage;
    };
    std::vector<Entry> m_storages;
};

// Where a source lands in `dest`, or the refusal of a source that has no name of its own ("bad source
// path: <source>", "Select items inside the archive", "Cannot transfer a connection root"), or whose
// target is the source itself or lies inside it. Nothing is written in any case.
Result<Place> target_of(const Place& source, const Place& dest, JobStorages& storages);

} // namespace qv::xfer
