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

// The storages of one job: one per kind of place, so that two places of one kind share a storage and
// the runner can tell that a rename between them may work.
class JobStorages {
  public:
    Result<storage::Storage*> of(const Place& place);
    ~JobStorages();

  private:
    std::vector<std::pair<PlaceKind, std::unique_ptr<storage::Storage>>> m_storages;
};

// Where a source lands in `dest`, or the refusal of a source that has no name of its own ("bad source
// path: <source>", "Select items inside the archive"), or whose target is the source itself or lies
// inside it. Nothing is written in any case.
Result<Place> target_of(const Place& source, const Place& dest, JobStorages& storages);

} // namespace qv::xfer
