// What kind of place a transfer's path names, and the one routine per kind that plans or moves it.
#pragma once

#include "base/error.hpp"
#include "xfer/local_copy.hpp"
#include "xfer/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::archive {
struct ArchivePath;
} // namespace qv::archive

namespace qv::xfer {

// Whether any source or the destination is remote: then the whole request is.
bool is_remote_request(const std::vector<std::string>& sources, const std::string& dest_dir);

// The bytes each source text stands for (see the name form in base/paths.hpp). A relative source is
// refused with the system's text for a missing path; an empty one is left to the name check.
Result<std::vector<std::string>> source_files(const std::vector<std::string>& sources);

// The bytes of the destination folder's text: "Destination is not a directory: <text>" for one that
// is relative or no local folder.
Result<std::string> destination_folder(const std::string& dest_dir);

// The target of a local source in `dest_dir`, or the refusal of a source that has no name of its
// own, or whose target is the source itself or lies inside it. Nothing is written in any case.
Result<std::string> local_target(const std::string& source, const std::string& dest_dir);

// Adds every file below a local source to the plan, each existing destination file as a conflict.
Result<void> plan_local_source(const std::string& source, const std::string& target, TransferPlan& plan);

// The same for an archive member (as `archive::split_archive_path` names it), whose files land in
// `target` under their inner names.
Result<void> plan_archive_source(const archive::ArchivePath& member, const std::string& target,
                                 TransferPlan& plan);

// Copies an archive member, or every member below it, to `target` under the job's decisions.
Result<void> copy_archive_source(const archive::ArchivePath& member, const std::string& target,
                                 TransferContext& context, const Progress& progress);

} // namespace qv::xfer
