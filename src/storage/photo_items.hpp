// What the "photos://" folder shows, as the feature that keeps the photos hands it to the storage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::storage {

// One file row of the photos folder.
struct PhotoEntry {
    std::string name;   // unique within one listing
    std::string status; // what the row shows in its `ext`
    std::uint64_t size = 0;
    std::uint64_t taken_ms = 0; // ms since 1970; 0 when unknown
};

// The items behind the photos folder, given to its storage at construction.
class PhotoItems {
  public:
    virtual ~PhotoItems() = default;
    // The folder's rows in listing order; never fails.
    virtual std::vector<PhotoEntry> photo_entries() = 0;
};

} // namespace qv::storage
