// The records of copies and moves that reach the page: plans, conflicts, progress and ends.
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::xfer {

// One destination file that exists already; `dest` is the key the page sends its decision under.
struct Conflict {
    std::string dest;
    std::string name;
    bool is_dir = false; // only files conflict: folders are merged
    std::uint64_t src_size = 0;
    std::uint64_t src_mtime_ms = 0;
    std::uint64_t dest_size = 0;
    std::uint64_t dest_mtime_ms = 0;
};
BOOST_DESCRIBE_STRUCT(Conflict, (), (dest, name, is_dir, src_size, src_mtime_ms, dest_size, dest_mtime_ms))

struct TransferPlan {
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::vector<Conflict> conflicts;
    bool remote = false;
};
BOOST_DESCRIBE_STRUCT(TransferPlan, (), (total_files, total_bytes, conflicts, remote))

struct TransferProgress {
    std::uint64_t id = 0;
    std::uint64_t done_files = 0;
    std::uint64_t done_bytes = 0;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::string current;
};
BOOST_DESCRIBE_STRUCT(TransferProgress, (), (id, done_files, done_bytes, total_files, total_bytes, current))

struct TransferDone {
    std::uint64_t id = 0;
    bool ok = false;
    bool cancelled = false;
    std::optional<std::string> error;
    std::uint64_t skipped = 0;
};
BOOST_DESCRIBE_STRUCT(TransferDone, (), (id, ok, cancelled, error, skipped))

} // namespace qv::xfer
