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

enum class SourceKind {
    Local,   // a file or folder on this computer
    Archive, // "<file>.zip!<inner>": something inside a zip archive
    Remote,  // "qv://<connection id>/<path>": a place on a saved connection
};

// Begins with the five bytes "qv://", letter case counting.
bool is_remote_path(std::string_view path);

SourceKind source_kind(std::string_view path);

// Whether any source or the destination is remote: then the whole request is.
bool is_remote_request(const std::vector<std::string>& sources, const std::string& dest_dir);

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
