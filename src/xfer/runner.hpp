// The one transfer runner: copies and moves items from a source storage to a destination storage,
// whatever kinds of place they are, under the job's decisions.
#pragma once

#include "base/error.hpp"
#include "base/paths.hpp"
#include "storage/storage.hpp"
#include "xfer/local_copy.hpp"
#include "xfer/records.hpp"

#include <optional>
#include <set>
#include <string>

namespace qv::xfer {

// A place as a transfer's texts (errors, progress, the places it wrote) carry it: the bytes a local
// place names, the bytes of the page's text for the others; each becomes the page's text once, as the
// event or answer goes out.
std::string shown(const Place& place);

// The text under which the page sends its decision about a target: the path text of a local place,
// the path inside the connection of a remote one (as the plan's conflicts give it).
std::string decision_key(const Place& place);

// "<stem> (<n>).<ext>" (or "<stem> (<n>)") beside `place`, whether or not it is free.
Place numbered_place(const Place& place, std::uint64_t n);

// Creates `folder` and every missing folder above it; an existing folder is fine. Bare storage texts.
Result<void> make_folders(storage::Storage& storage, const Place& folder);

// Renames `item` to `first`, or, when something is there by then, to the first numbered name beside
// `base` that the rename itself finds free, up to `last` where one is given: what is there is never
// replaced. Answers where it went.
Result<Place> rename_beside(storage::Item& item, const Place& first, const Place& base,
                            std::optional<std::uint64_t> last = std::nullopt);

// "<target>: every name from (2) to (<last>) beside it is taken"
Error no_free_name(const Place& target, std::uint64_t last);

// "<source>: a folder cannot be copied or moved into itself"
Error into_itself(const Place& source);

// What a plan makes of a file whose target is a folder: a conflict to decide (the local planner), or
// nothing, since no decision may put a file in a folder's place and the job fails that file anyway.
enum class FolderTargets { Conflict, Pass };

// Copies or moves items of `from` to places of `to`. Every item is reached through the walk of the
// source storage, never by a path built along the way; the destination is written through its writer,
// so a cut or failed file never takes its name. Where both are one storage, a move is one rename.
class Runner {
  public:
    Runner(storage::Storage& from, storage::Storage& to, TransferContext& context, const Progress& progress);

    // A file, a link (as the file it points to) or a whole folder tree to `target`; the first failure
    // ends the copy with its text and what was copied stays.
    Result<void> copy(const Place& source, const Place& target);
    // A file, a link or a folder tree to `target`: by one rename where the storage can (never over
    // something the decisions do not replace), else by a copy whose source is taken away only once
    // the copy is complete. A folder merges into an existing one and goes when it has been emptied.
    Result<void> move(const Place& source, const Place& target);
    // Adds every file below `source` to the plan, each existing destination file as a conflict.
    // Nothing is written.
    Result<void> plan(const Place& source, const Place& target, TransferPlan& plan,
                      FolderTargets folder_targets = FolderTargets::Conflict);

  private:
    struct Walked;
    enum class Mode { Copy, Move, Plan };
    Result<void> run(Mode mode, const Place& source, const Place& target, TransferPlan* plan);
    Result<storage::Enter> copy_one(const Walked& walked);
    Result<storage::Enter> move_one(const Walked& walked);
    storage::Enter plan_one(const Walked& walked, TransferPlan& plan);
    Result<Copied> copy_file(const Walked& walked);
    Result<void> copy_bytes(storage::Reader& reader, storage::Writer& writer, const Place& source,
                            std::optional<std::uint64_t> expected, const std::string& current);
    Result<void> copy_then_remove(const Walked& walked);
    Result<void> rename_onto(const Walked& walked);
    Result<void> make_target_folder(const Place& target);
    Result<void> refuse_link_into(const Walked& walked);
    void moved(const Place& target, bool numbered);
    void note_written(const Place& placed, bool numbered);
    void count_skipped(storage::Item& item);

    struct Destination;
    Result<std::optional<Destination>> choose_destination(storage::Item& source, const Place& target);
    Result<Place> commit(storage::Writer& writer, const Destination& destination);
    Result<Place> free_place(const Place& target);
    Result<void> refuse_folder(const Place& target);
    bool job_wrote(std::string key) const;

    storage::Storage& m_from;
    storage::Storage& m_to;
    TransferContext& m_context;
    const Progress& m_progress;
    bool m_same_storage;
    FolderTargets m_folder_targets = FolderTargets::Conflict;
    // The target folders this run made or found, by their path below the target.
    std::set<std::string, std::less<>> m_folders;
    // Where the last file written went, and how many bytes it took.
    Place m_placed;
    std::uint64_t m_copied = 0;
};

} // namespace qv::xfer
