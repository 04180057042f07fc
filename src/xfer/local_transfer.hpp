// The transfer engine: copies and moves of local files and archive members into local folders, each
// source through the one runner.
#pragma once

#include "base/paths.hpp"
#include "xfer/local_copy.hpp"
#include "xfer/progress.hpp"

#include <map>
#include <string>
#include <vector>

namespace qv::xfer {

class JobStorages;

enum class Operation { Copy, Move };

// Only the exact text "move" moves; any other copies.
Operation operation_from_text(std::string_view text);

// One started copy or move, as `start_transfer` received it: paths as the page wrote them.
struct TransferJob {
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
void run_local_transfer(const TransferJob& job, TransferEvents& events, Clock clock);

// Moves a local file, a link or a folder tree to `target` (paths as the system names them) through
// the one runner.
Result<void> move_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress);

// The sources of a job, already parsed (`sources` in the order of `job.sources`), into `dest`: each
// checked before the first is touched, then each through the runner over its storage and the
// destination's.
Result<void> transfer_places(const TransferJob& job, const std::vector<Place>& sources, const Place& dest,
                             JobStorages& storages, TransferContext& context, const Progress& progress);

// What every engine does around its work: the job's context and throttled progress, then its one
// "transfer-done" with what `work` answered.
using JobWork = std::function<Result<void>(TransferContext&, const Progress&)>;
void run_job(const TransferJob& job, TransferEvents& events, Clock clock, std::chrono::milliseconds interval,
             const JobWork& work);

} // namespace qv::xfer
