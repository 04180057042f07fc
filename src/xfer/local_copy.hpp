// The working state of a copy or move job, and copies between local paths through the one runner:
// what the duplicate command and the transfer jobs share.
#pragma once

#include "base/error.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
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
    // Places this job has put in place (files written, trees moved), as `shown` writes them: a later
    // source of the same name is kept beside them, never over them. Numbered names are always noted
    // (a later file may carry that very name); the rest only while `note` says so, so that a job
    // whose sources have distinct names keeps no list of all its files.
    std::unordered_set<std::string> written;
    enum class Note { Written, Nothing } note = Note::Written;
    // keep_both tries numbered names up to this one and then fails; none: on without end.
    std::optional<std::uint64_t> last_number;
    // The copy buffer, made at the first file and used by every file of the job.
    std::unique_ptr<std::byte[]> buffer;
};

// What became of one file.
enum class Copied { Written, Skipped };

// Called as bytes go by, with the place being written as `shown` gives it.
using Progress = std::function<void(TransferContext&, const std::string& current)>;

// The first sibling "<stem> (<n>).<ext>" (or "<stem> (<n>)") from n = 2 at which nothing exists.
std::string free_name(const std::string& path);

// Copies a local file, a link (as the file it points to) or a whole real folder tree to `target`
// (paths as the system names them). The first failure ends the copy with its text; what was copied
// stays.
Result<void> copy_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress);

} // namespace qv::xfer
