// Moving items to the desktop's trash (the page's "Recycle Bin").
#pragma once

#include "base/error.hpp"

#include <string>
#include <vector>

namespace qv {

// The form an item is trashed under: absolute, its folder resolved, its own name kept, so a
// link goes to the trash as a link. Fails for an item that is not there.
Result<std::string> prepare_for_trash(const std::string& path);

// Prepares every path first, so one bad path moves nothing; then trashes them in list order.
// A file system without a trash is a failure: nothing is ever deleted instead.
Result<void> send_to_recycle_bin(const std::vector<std::string>& paths);

} // namespace qv
