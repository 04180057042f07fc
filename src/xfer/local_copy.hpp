// Copying local files and folder trees: the routines the local transfer engine and the
// duplicate command share.
#pragma once

#include "base/error.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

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
    // Paths this job has put in place (files written, trees moved): a later source of the same
    // name is kept beside them, never over them. Numbered names are always noted (a later file may
    // carry that very name); the rest only while `note` says so, so that a job whose sources have
    // distinct names keeps no list of all its files.
    std::unordered_set<std::string> written;
    enum class Note { Written, Nothing } note = Note::Written;
    // The copy buffer, made at the first file and used by every file of the job.
    std::unique_ptr<std::byte[]> buffer;
};

// What became of one file.
enum class Copied { Written, Skipped };

// Called as bytes go by, with the path of the file being written.
using Progress = std::function<void(TransferContext&, const std::string& target)>;

// `folder` and `name` with one "/" between them (none when `folder` is empty or ends in "/").
std::string join_path(const std::string& folder, const std::string& name);

// A path cut into its folder and final name. Trailing "/" and "." components name nothing of their
// own; the name is empty when there is none (a root, an empty text, or a path ending in "..").
struct SplitPath {
    std::string folder;
    std::string name;
};
SplitPath split_path(std::string path);

// Whether something is at `path`, links followed.
bool exists(const std::string& path);
// True when both paths name the same file (device and inode, links followed).
bool same_file(const std::string& a, const std::string& b);
// Creates `path` and every missing folder above it; an existing folder is fine. Bare system texts.
Result<void> make_dirs(const std::string& path);

// The decision recorded for `target`, "overwrite" when there is none.
std::string decision_for(const TransferContext& context, const std::string& target);

// The first sibling "<stem> (<n>).<ext>" (or "<stem> (<n>)") from n = 2 at which nothing exists.
std::string free_name(const std::string& path);

// Deletes an existing item that is not a real folder.
Result<void> remove_existing(const std::string& path);

// Copies one file under the context's rules for an existing target. The bytes go to a temporary
// sibling that takes the target's place only once complete: a failed or cancelled copy leaves no
// partial file behind and an existing target as it was.
Result<Copied> copy_file_local(const std::string& source, const std::string& target, TransferContext& context,
                               const Progress& progress);

// Copies a file, a link (as the file it points to) or a whole real folder tree to `target`.
// The first failure ends the copy with its text; what was copied stays.
Result<void> copy_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress);

} // namespace qv::xfer
