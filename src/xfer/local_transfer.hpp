// The transfer engine: copies and moves of local files and archive members into local folders, each
// source through the one runner.
#pragma once

#include "xfer/local_copy.hpp"
#include "xfer/progress.hpp"

#include <map>
#include <string>
#include <vector>

namespace qv::xfer {

enum class Operation { Copy, Move };

// Only the exact text "move" moves; any other copies.
Operation operation_from_text(std::string_view text);

// One started copy or move, as `start_transfer` received it: paths as the page wrote them.
struct LocalJob {
    std::uint64_t id = 0;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    Operation op = Operation::Copy;
    std::vector<std::string> sources;
    std::string dest_dir;
    std::map<std::string, Decision> decisions;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
};

// Runs the job to its end on the calling thread: progress at most every 80 ms, then its one
// "transfer-done". Every source is checked first, and a source that would land on itself or inside
// itself ends the job before anything is written; after that the first failure ends it and what was
// done stays done.
void run_local_transfer(const LocalJob& job, TransferEvents& events, Clock clock);

// Moves a local file, a link or a folder tree to `target` (paths as the system names them) through
// the one runner.
Result<void> move_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress);

} // namespace qv::xfer
