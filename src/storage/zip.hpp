// A zip archive as a read-only storage: folders stored or implied by member names, member reads.
#pragma once

#include "storage/storage.hpp"

namespace qv::storage {

// Listings hold the sub-folders directly under the folder (stored or implied by deeper names) first,
// each once in bytewise order, then its files in archive order; an inner path that matches nothing
// is an empty folder. Reads decompress the member from its start.
std::unique_ptr<Storage> zip_storage();

} // namespace qv::storage
