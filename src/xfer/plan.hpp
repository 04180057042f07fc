// Planning a copy or move between local folders: totals and conflicts, read without writing.
#pragma once

#include "base/error.hpp"
#include "xfer/records.hpp"

#include <string>
#include <vector>

namespace qv::xfer {

// Walks every source against `dest_dir`, which must be a folder, in order: local files and folders
// (depth first, in the order the folders list) and archive members. The whole plan or one text.
Result<TransferPlan> plan_local(const std::vector<std::string>& sources, const std::string& dest_dir);

} // namespace qv::xfer
