// Copying local files and folder trees: the routines the local transfer engine and the
// duplicate command share.
#pragma once

#include "base/error.hpp"
#include "base/paths.hpp"
#include "platform/posix.hpp"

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

// What the user chose for a target that exists already.
enum class Decision { Overwrite, Skip, KeepBoth };

// "skip" and "keep_both" as the page sends them; any other text overwrites, as the default does.
Decision decision_from_text(std::string_view text);

// The working state of one copy job.
struct TransferContext {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::map<std::string, Decision> decisions; // keyed by the target path's text, as the page was shown it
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

// Whether something is at `path`, links followed.
bool exists(const std::string& path);
// True when both paths name the same file (device and inode, links followed).
bool same_file(const std::string& a, const std::string& b);
// Creates `path` and every missing folder above it; an existing folder is fine. Bare system texts.
Result<void> make_dirs(const std::string& path);

// The decision recorded for `target`, overwrite when there is none.
Decision decision_for(const TransferContext& context, const std::string& target);

// The first sibling "<stem> (<n>).<ext>" (or "<stem> (<n>)") from n = 2 at which nothing exists.
std::string free_name(const std::string& path);

// Deletes an existing item that is not a real folder.
Result<void> remove_existing(const std::string& path);

// Where a source item is reached: a name inside a folder the job holds open, so that a folder swapped
// for a link meanwhile cannot lead the job elsewhere; AT_FDCWD and the whole path for a job's source.
struct SourceAt {
    int dir_fd;
    std::string name;
};

// Copies one file under the context's rules for an existing target. The bytes go to a temporary
// sibling that takes the target's place only once complete: a failed or cancelled copy leaves no
// partial file behind and an existing target as it was.
Result<Copied> copy_file_local(const std::string& source, const std::string& target, TransferContext& context,
                               const Progress& progress);

// The same for a file reached through an open folder; `source` is its path, for texts only.
Result<Copied> copy_file_at(const std::string& source, const SourceAt& at, const std::string& target,
                            TransferContext& context, const Progress& progress);

// Opens the folder `at` names without following a link, and only while it is still the folder that
// was looked at (`seen`): "<source>: <system error text>" otherwise.
Result<posix::Fd> open_source_folder(const std::string& source, const SourceAt& at, const struct stat& seen);

// Copies a file, a link (as the file it points to) or a whole real folder tree to `target`.
// The first failure ends the copy with its text; what was copied stays.
Result<void> copy_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress);

} // namespace qv::xfer
