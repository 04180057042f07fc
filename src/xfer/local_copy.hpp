// Copying local files and folder trees: the routines the local transfer engine and the
// duplicate command share.
#pragma once

#include "platform/error.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qv::xfer {

// How a copy meets a target that already exists.
enum class Targets {
    Decide,     // by the job's decisions: overwrite (the default), skip or keep_both
    CreateOnly, // never touched: every file and folder is created new, or the copy fails
};

// The working state of one copy job.
struct TransferContext {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::map<std::string, std::string> decisions; // target path -> "overwrite" | "skip" | "keep_both"
    std::uint64_t done_files = 0;
    std::uint64_t done_bytes = 0;
    std::uint64_t skipped = 0;
    Targets targets = Targets::Decide;
};

// Called as bytes go by, with the path of the file being written.
using Progress = std::function<void(TransferContext&, const std::string& target)>;

// `folder` and `name` with one "/" between them (none when `folder` is empty or ends in "/").
std::string join_path(const std::string& folder, const std::string& name);

// The decision recorded for `target`, "overwrite" when there is none.
std::string decision_for(const TransferContext& context, const std::string& target);

// The first sibling "<stem> (<n>).<ext>" (or "<stem> (<n>)") from n = 2 at which nothing exists.
std::string free_name(const std::string& path);

// Deletes an existing item that is not a real folder.
Result<void> remove_existing(const std::string& path);

// Copies one file under the context's rules for an existing target.
Result<void> copy_file_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress);

// Copies a file, a link (as the file it points to) or a whole real folder tree to `target`.
// The first failure ends the copy with its text; what was copied stays.
Result<void> copy_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress);

} // namespace qv::xfer
