// Copying out of zip archives: planning an archive source and copying its members to local files.
#pragma once

#include "base/error.hpp"
#include "xfer/local_copy.hpp"
#include "xfer/records.hpp"

#include <string>

namespace qv::xfer {

// Adds every file member that is `inner` or lies below it to the plan, each one whose destination
// under `target` exists as a conflict (with no source time). Members whose names would lead out of
// `target` are counted but raise no conflict: the copy skips them. "Not found in archive: <inner>"
// when nothing matches.
Result<void> plan_zip_source(const std::string& archive, const std::string& inner, const std::string& target,
                             TransferPlan& plan);

// Copies the member `inner`, or every member below it, to `target` under the job's decisions. Each file
// is written under a temporary name beside its destination and takes that name only once complete and
// checked. Names with a ".." part, a leading "/" or a drive prefix write nothing and count as skipped.
Result<void> copy_out_of_zip(const std::string& archive, const std::string& inner, const std::string& target,
                             TransferContext& context, const Progress& progress);

} // namespace qv::xfer
