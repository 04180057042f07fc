// Planning a copy or move between local folders: totals and conflicts, read without writing.
#pragma once

#include "base/error.hpp"
#include "base/paths.hpp"
#include "xfer/records.hpp"
#include "xfer/runner.hpp"

#include <string>
#include <vector>

namespace qv::xfer {

class JobStorages;

// Walks every source against `dest_dir`, which must be a folder, in order: local files and folders
// (depth first, in the order the folders list) and archive members. The whole plan or one text.
Result<TransferPlan> plan_local(const std::vector<std::string>& sources, const std::string& dest_dir);

// Adds one source, and every file below it, to `plan` against the folder `dest`: the same checks a
// job makes before it writes (no name, onto itself, into itself), and a conflict per target there.
Result<void> plan_source(const Place& source, const Place& dest, JobStorages& storages, TransferPlan& plan,
                         FolderTargets folder_targets = FolderTargets::Conflict);

} // namespace qv::xfer
