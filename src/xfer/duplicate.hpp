// Duplicates: each item copied beside itself under a free name.
#pragma once

#include "base/error.hpp"

#include <string>
#include <vector>

namespace qv::xfer {

// Copies each item (its path as the system names it) beside itself under the first free numbered
// name; the copies are created new, never over anything. A folder is copied under a hidden
// temporary name first and takes its free name only once complete: a failed copy removes what it
// made, and nothing half copied ever shows under the new name.
Result<void> duplicate_items(const std::vector<std::string>& files);

} // namespace qv::xfer
