// Steps the copy and move routines of this folder share; not for use outside it.
#pragma once

#include "xfer/local_copy.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace qv::xfer::detail {

// How a file takes its place at the destination.
enum class Placement {
    Replace,    // over a file or link that is there: "overwrite", and the default
    KeepBoth,   // never over anything: under the next numbered name when the chosen one is taken
    CreateOnly, // at the target or nowhere
};

struct Destination {
    std::string path;
    Placement placement;
    std::string base = {}; // keep_both: the name the decision was about, which numbered names count from
};

// What is at a file's target as the job comes to it.
enum class TargetState { Missing, Present, WrittenByJob };

// What becomes of the file.
enum class Choice {
    CreateOnly,  // at the target or nowhere
    Replace,     // at the target, over what is there
    KeepIfTaken, // at the target, or beside it should something appear there meanwhile
    Numbered,    // under the next free numbered name beside the target
    Skip,        // not at all
};

// The decision core: what the job does with one file, from its rule for targets, the user's decision
// and the target's state alone.
Choice choose(Targets targets, Decision decision, TargetState state);

// Where one source file goes under the job's decisions, or nothing when it is skipped (the caller
// counts it as such). Fails, before anything is written, for a real folder in the way and for a
// target that is the source itself.
Result<std::optional<Destination>> choose_destination(const std::string& source, const std::string& target,
                                                      TransferContext& context);

// A real folder is never replaced by a file: "<path>: refusing to replace a folder with a file".
// A file or a link of any kind passes.
Result<void> refuse_folder(const std::string& path);

// Whether `path`, or a folder above it, is something this job has put in place itself.
bool job_wrote(const TransferContext& context, std::string path);

// Adds a path the job has put in place to `written`: always under a numbered name, else when the
// context notes what it writes.
void note_written(TransferContext& context, std::string path, Placement placement);

// Counts a file left alone by the decision "skip": as skipped, as done, and with its size.
void count_skipped(TransferContext& context, std::uint64_t size);
// The same for a local source, whose size is read from the source itself.
void count_skipped(const std::string& source, TransferContext& context);

// The job's copy buffer, made at its first file and used by every file after it.
std::span<std::byte> copy_buffer(TransferContext& context);

// Writes a file through `write`, which is handed a new temporary sibling of the destination (made
// with `mode`), and puts it in the destination's place once `write` succeeded and the file closed
// cleanly. A failed or cancelled write leaves no partial file behind, and whatever was at the
// target as it was. Answers where the file went.
Result<std::string> write_into_place(const Destination& destination, mode_t mode,
                                     const std::function<Result<void>(int fd)>& write);

// Whether `path`, or the nearest folder above it that exists, is the folder `folder` or lies anywhere
// below it, links followed.
bool inside_folder(const struct stat& folder, const std::string& path);

// Refuses to copy or move the folder `source` where its target is the folder itself or lies below it:
// the copy would enter what it makes without end. Checked where `target` is a link, the one way a
// target in another folder can lead back into the source.
Result<void> refuse_link_into(const std::string& source, const struct stat& source_info,
                              const std::string& target);

// "<source>: a folder cannot be copied or moved into itself"
Error into_itself(const std::string& source);

// Renames `from` to `first`, or, when something is there by then, to the first numbered name beside
// `base` that the rename itself finds free: what is there is never replaced. Answers where it went.
Result<std::string> rename_beside(const SourceAt& from, const std::string& first, const std::string& base);

} // namespace qv::xfer::detail
