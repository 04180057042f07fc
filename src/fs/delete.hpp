// Permanent delete of local files, links and folder trees, with a report of what failed.
#pragma once

#include "base/error.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::fs {

struct DeleteFailure {
    std::string path;
    std::string reason;
    bool placeholder = false; // a cloud file whose content is elsewhere; this platform has none
};
BOOST_DESCRIBE_STRUCT(DeleteFailure, (), (path, reason, placeholder))

struct DeleteReport {
    std::uint64_t removed = 0;
    std::uint64_t failed = 0;
    std::uint64_t placeholders = 0;
    std::vector<DeleteFailure> failures; // the first kMaxDeleteFailures; later ones are only counted
};
BOOST_DESCRIBE_STRUCT(DeleteReport, (), (removed, failed, placeholders, failures))

inline constexpr std::size_t kMaxDeleteFailures = 20;

// The refusals that delete nothing: a remote path anywhere, then path by path a whole drive
// (also a relative path or a mount point).
Result<void> check_delete_paths(const std::vector<std::string>& paths);

// Deletes every path with everything below it, going on past failures. The walk never follows a
// link, never leaves the file system it started on, and reaches every item through the folder it
// opened, so an item swapped for a link meanwhile cannot lead it elsewhere.
DeleteReport delete_paths_job(const std::vector<std::string>& paths);

void record_delete_failure(DeleteReport& report, const std::string& path, const Error& error,
                           bool placeholder);

} // namespace qv::fs
