// The one transfer runner: every item comes from the source storage's walk, every file goes through
// the destination storage's writer; the local disk's fast paths sit behind those two.
#include "xfer/runner.hpp"

#include "base/remote_path.hpp"
#include "xfer/detail.hpp"

#include <cerrno>
#include <utility>

namespace qv::xfer {

using storage::Enter;
using storage::Follow;
using storage::ItemType;

static constexpr std::size_t kCopyBuffer = 1024 * 1024;

std::string shown(const Place& place) {
    switch (place.kind) {
    case PlaceKind::Local:
        return place.file;
    case PlaceKind::Remote:
        // The path inside the connection (on SFTP the server's path): what the page was shown as a
        // conflict's destination.
        if (place.server_root)
            return name_bytes(server_path_text(*place.server_root, place.inner));
        return name_bytes(place.inner);
    case PlaceKind::Archive:
    case PlaceKind::Drives:
    case PlaceKind::Photos:
        break;
    }
    return name_bytes(place_text(place));
}

std::string decision_key(const Place& place) {
    return name_text(shown(place));
}

Error into_itself(const Place& source) {
    return Error(shown(source) + ": a folder cannot be copied or moved into itself");
}

// The path text of a place within its storage: what numbered names and parents are made from.
static std::string& path_part(Place& place) {
    return place.kind == PlaceKind::Local || place.kind == PlaceKind::Drives ? place.file : place.inner;
}

Place numbered_place(const Place& place, std::uint64_t n) {
    Place numbered = place;
    path_part(numbered) = numbered_name(path_part(numbered), n);
    return numbered;
}

static std::optional<Place> parent_place(const Place& place) {
    Place parent = place;
    auto [folder, name] = split_path(path_part(parent));
    if (name.empty() || (folder.empty() && place.kind == PlaceKind::Local))
        return std::nullopt;
    path_part(parent) = folder;
    return parent;
}

Result<void> make_folders(storage::Storage& storage, const Place& folder) {
    auto made = storage.make_folder(folder);
    if (made)
        return {};
    if (made.error().os_code() == EEXIST) {
        auto info = TRY(storage.stat(folder, Follow::Yes));
        if (info.type != ItemType::Folder)
            return fail(Error::from_errno(EEXIST));
        return {};
    }
    if (made.error().os_code() != ENOENT)
        return made;
    auto parent = parent_place(folder);
    if (!parent)
        return made;
    TRY(make_folders(storage, *parent));
    made = storage.make_folder(folder);
    if (!made && made.error().os_code() == EEXIST)
        return make_folders(storage, folder);
    return made;
}

static Result<void> make_parent_folders(storage::Storage& storage, const Place& target) {
    auto parent = parent_place(target);
    if (!parent || storage.folders_come_with_files())
        return {};
    return in_context(make_folders(storage, *parent), shown(*parent));
}

Error no_free_name(const Place& target, std::uint64_t last) {
    return Error(shown(target) + ": every name from (2) to (" + std::to_string(last) + ") beside it is taken");
}

Result<Place> rename_beside(storage::Item& item, const Place& first, const Place& base,
                            std::optional<std::uint64_t> last) {
    auto renamed = item.rename(first, Replace::No);
    if (renamed)
        return first;
    // Taken since it was found free: the next numbered name that the rename itself finds free.
    for (std::uint64_t n = 2; renamed.error().os_code() == EEXIST; ++n) {
        if (last && n > *last)
            return fail(no_free_name(base, *last));
        Place candidate = numbered_place(base, n);
        renamed = item.rename(candidate, Replace::No);
        if (renamed)
            return candidate;
    }
    return fail(renamed.error().with_context(shown(first)));
}

// NOTE: names the system lists are single names; names an archive or a server gives are checked,
// so that none leads out of the target.
static bool has_drive_prefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

static bool stays_inside(std::string_view relative) {
    if (relative.starts_with('/') || has_drive_prefix(relative))
        return false;
    for (std::size_t at = 0; at <= relative.size();) {
        auto slash = relative.find('/', at);
        std::string_view part = relative.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        at = slash + 1;
    }
    return true;
}

static bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && !has_drive_prefix(name);
}

// How a file takes its place at the destination.
enum class Placement {
    Replace,    // over a file or link that is there: "overwrite", and the default
    KeepBoth,   // never over anything: under the next numbered name when the chosen one is taken
    CreateOnly, // at the target or nowhere
};

struct Runner::Destination {
    Place place;
    Placement placement;
    Place base = {}; // keep_both: the place the decision was about, which numbered names count from
};

// One item as the walk hands it to the run.
struct Runner::Walked {
    const storage::WalkItem& item;
    storage::Item& access;
    Place source;
    Place target;
    std::string relative; // below the source; "" for the source itself
    bool safe;            // its target lies inside the target of the run
    bool is_root() const { return relative.empty(); }
    bool is_folder() const { return item.info.type == ItemType::Folder; }
};

Runner::Runner(storage::Storage& from, storage::Storage& to, TransferContext& context, const Progress& progress)
    : m_from(from), m_to(to), m_context(context), m_progress(progress), m_same_storage(&from == &to) {}

Result<void> Runner::copy(const Place& source, const Place& target) { return run(Mode::Copy, source, target, nullptr); }

Result<void> Runner::move(const Place& source, const Place& target) { return run(Mode::Move, source, target, nullptr); }

Result<void> Runner::plan(const Place& source, const Place& target, TransferPlan& plan,
                          FolderTargets folder_targets) {
    m_folder_targets = folder_targets;
    return run(Mode::Plan, source, target, &plan);
}

static std::string relative_of(const storage::WalkItem& item) {
    if (item.folder.empty())
        return std::string(item.name);
    std::string relative(item.folder);
    relative += '/';
    relative += item.name;
    return relative;
}

// A path below the source in the target's own form: local names are bytes, every other kind's text.
static std::string in_form_of(const Place& target, const Place& source, std::string relative) {
    bool from_bytes = source.kind == PlaceKind::Local;
    bool to_bytes = target.kind == PlaceKind::Local;
    if (from_bytes == to_bytes)
        return relative;
    return to_bytes ? name_bytes(relative) : name_text(relative);
}

Result<void> Runner::run(Mode mode, const Place& source, const Place& target, TransferPlan* plan) {
    m_folders.clear();
    bool checked = source.kind != PlaceKind::Local;
    bool root_safe = !checked || plain_name(base_name(source));
    bool visited = false;
    std::vector<Place> merged; // source folders a move went into, to remove once emptied
    auto visit = [&](const storage::WalkItem& item, storage::Item& access) -> Result<Enter> {
        visited = true;
        std::string relative = relative_of(item);
        bool safe = root_safe && (!checked || relative.empty() || stays_inside(relative));
        Walked walked{item,
                      access,
                      relative.empty() ? source : child_place(source, relative),
                      relative.empty() ? target : child_place(target, in_form_of(target, source, relative)),
                      std::move(relative),
                      safe};
        switch (mode) {
        case Mode::Plan:
            return plan_one(walked, *plan);
        case Mode::Copy:
            return copy_one(walked);
        case Mode::Move:
            break;
        }
        Enter enter = TRY(move_one(walked));
        if (enter == Enter::Yes)
            merged.push_back(walked.source);
        return enter;
    };
    TRY(m_from.walk_items(source, visit));
    if (mode == Mode::Plan && !visited)
        TRY(m_from.stat(source, Follow::No));
    // NOTE: innermost first; a folder that still holds skipped files stays.
    for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
        if (auto item = m_from.item(*it))
            (void)(*item)->remove_empty_folder();
    }
    return {};
}

storage::Enter Runner::plan_one(const Walked& walked, TransferPlan& plan) {
    if (walked.is_folder())
        return Enter::Yes; // folders merge into what is there and never conflict themselves
    plan.total_files += 1;
    plan.total_bytes += walked.item.info.size;
    if (!walked.safe)
        return Enter::No;
    auto there = m_to.stat(walked.target, Follow::Yes);
    if (!there)
        return Enter::No;
    if (there->type == ItemType::Folder && m_folder_targets == FolderTargets::Pass)
        return Enter::No;
    auto from = walked.access.stat(Follow::Yes);
    storage::Info source_info = from ? *from : storage::Info{};
    plan.conflicts.push_back(Conflict{decision_key(walked.target), base_name(walked.target), false, source_info.size,
                                      source_info.mtime_ms, there->size, there->mtime_ms});
    return Enter::No;
}

Result<void> Runner::make_target_folder(const Place& target) {
    if (m_context.targets == Targets::Decide)
        return in_context(make_folders(m_to, target), shown(target));
    TRY(make_parent_folders(m_to, target));
    return in_context(m_to.make_folder(target), shown(target));
}

// A target that is a link leading back into the source folder: the copy would enter what it makes
// without end.
Result<void> Runner::refuse_link_into(const Walked& walked) {
    if (!m_same_storage)
        return {};
    auto info = m_to.stat(walked.target, Follow::No);
    if (info && info->type == ItemType::Link && walked.access.holds(walked.target))
        return fail(into_itself(walked.source));
    return {};
}

Result<storage::Enter> Runner::copy_one(const Walked& walked) {
    if (m_context.cancel->load())
        return fail(Error::cancelled());
    if (!walked.safe) {
        if (!walked.is_folder())
            count_skipped(walked.access);
        return walked.is_folder() ? Enter::Yes : Enter::No;
    }
    if (!walked.is_folder()) {
        TRY(copy_file(walked));
        return Enter::No;
    }
    TRY(make_target_folder(walked.target));
    TRY(refuse_link_into(walked));
    m_folders.insert(walked.relative);
    return Enter::Yes;
}

bool Runner::job_wrote(std::string key) const {
    while (!m_context.written.empty()) {
        if (m_context.written.contains(key))
            return true;
        auto [folder, name] = split_path(key);
        if (name.empty() || folder.empty())
            return false;
        key = std::move(folder);
    }
    return false;
}

void Runner::note_written(const Place& placed, bool numbered) {
    if (numbered || m_context.note == TransferContext::Note::Written || m_from.may_repeat_names())
        m_context.written.insert(shown(placed));
}

void Runner::count_skipped(storage::Item& item) {
    auto info = item.stat(Follow::Yes);
    m_context.skipped += 1;
    m_context.done_files += 1;
    m_context.done_bytes += info ? info->size : 0;
}

Result<Place> Runner::free_place(const Place& target) {
    for (std::uint64_t n = 2;; ++n) {
        if (m_context.last_number && n > *m_context.last_number)
            return fail(no_free_name(target, *m_context.last_number));
        Place candidate = numbered_place(target, n);
        if (!m_to.stat(candidate, Follow::Yes))
            return candidate;
    }
}

// A real folder is never replaced by a file; a file or a link of any kind passes.
Result<void> Runner::refuse_folder(const Place& target) {
    auto info = m_to.stat(target, Follow::No);
    if (!info)
        return fail(info.error().with_context(shown(target)));
    if (info->type == ItemType::Folder)
        return fail(shown(target) + ": refusing to replace a folder with a file");
    return {};
}

// Where one source file goes under the job's decisions, or nothing when it is skipped. Fails, before
// anything is written, for a real folder in the way and for a target that is the source itself.
Result<std::optional<Runner::Destination>> Runner::choose_destination(storage::Item& source, const Place& target) {
    using detail::TargetState;
    TargetState state = TargetState::Missing;
    if (m_context.targets == Targets::Decide && m_to.stat(target, Follow::Yes))
        state = job_wrote(shown(target)) ? TargetState::WrittenByJob : TargetState::Present;
    Decision decision = Decision::Overwrite;
    if (!m_context.decisions.empty()) {
        // The page keys decisions by the text it was shown.
        auto found = m_context.decisions.find(decision_key(target));
        if (found != m_context.decisions.end())
            decision = found->second;
    }
    switch (detail::choose(m_context.targets, decision, state)) {
    case detail::Choice::CreateOnly:
        return Destination{target, Placement::CreateOnly};
    case detail::Choice::KeepIfTaken:
        return Destination{target, Placement::KeepBoth, target};
    case detail::Choice::Numbered:
        return Destination{TRY(free_place(target)), Placement::KeepBoth, target};
    case detail::Choice::Skip:
        return std::optional<Destination>();
    case detail::Choice::Replace:
        break;
    }
    if (state == TargetState::Present) {
        if (m_same_storage && source.is(target))
            return fail(shown(target) + " is the source itself");
        TRY(refuse_folder(target));
    }
    return Destination{target, Placement::Replace};
}

// Puts the complete file in the destination's place; answers where it went.
Result<Place> Runner::commit(storage::Writer& writer, const Destination& destination) {
    switch (destination.placement) {
    case Placement::Replace:
        TRY(writer.commit(Replace::Yes));
        return destination.place;
    case Placement::CreateOnly:
        TRY(writer.commit(Replace::No));
        return destination.place;
    case Placement::KeepBoth:
        break;
    }
    auto committed = writer.commit_as(destination.place, Replace::No);
    // A storage that can put a file only where its writer was made: that is the chosen free name.
    if (!committed && committed.error().os_code() == EOPNOTSUPP)
        committed = writer.commit(Replace::No);
    if (committed)
        return destination.place;
    // Taken since it was found free: the next numbered name that the commit itself finds free.
    for (std::uint64_t n = 2; committed.error().os_code() == EEXIST; ++n) {
        if (m_context.last_number && n > *m_context.last_number)
            return fail(no_free_name(destination.base, *m_context.last_number));
        Place candidate = numbered_place(destination.base, n);
        committed = writer.commit_as(candidate, Replace::No);
        if (committed)
            return candidate;
    }
    return fail(committed.error());
}

// NOTE: a source that grows or shrinks while it is copied fails the file: a copy of the old length
// that reports success would lose what changed.
Result<void> Runner::copy_bytes(storage::Reader& reader, storage::Writer& writer, const Place& source,
                                std::optional<std::uint64_t> expected, const std::string& current) {
    if (!m_context.buffer)
        m_context.buffer = std::make_unique_for_overwrite<std::byte[]>(kCopyBuffer);
    std::span<std::byte> buffer(m_context.buffer.get(), kCopyBuffer);
    std::uint64_t copied = 0;
    for (;;) {
        if (m_context.cancel->load())
            return fail(Error::cancelled());
        auto count = TRY(writer.copy_from(reader, copied, kCopyBuffer));
        if (!count) {
            count = TRY(reader.read_at(copied, buffer));
            if (*count > 0)
                TRY(writer.write(buffer.first(*count)));
        }
        if (*count == 0) {
            // NOTE: with no length known beforehand (a server that lists none) the end of the
            // reads is the end of the file.
            if (expected && copied != *expected)
                return fail(shown(source) + ": the file changed while it was copied");
            m_copied = copied;
            m_context.done_files += 1;
            m_progress(m_context, current);
            return {};
        }
        copied += *count;
        m_context.done_bytes += *count;
        m_progress(m_context, current);
    }
}

static Error special_file(const Place& source) {
    return Error(shown(source) + " is a special file (a pipe, socket or device) and is not copied");
}

// Copies one file under the job's rules for an existing target. Only regular files are read: a
// folder (through a link) fails like a read would, and a pipe, device or socket is never opened, so
// a copy can neither hang nor stream for ever.
Result<Copied> Runner::copy_file(const Walked& walked) {
    auto chosen = TRY(choose_destination(walked.access, walked.target));
    if (!chosen) {
        count_skipped(walked.access);
        return Copied::Skipped;
    }
    bool parent_made = !walked.is_root() && m_folders.contains(std::string_view(walked.item.folder));
    if (!parent_made)
        TRY(make_parent_folders(m_to, chosen->place));
    if (walked.item.info.type != ItemType::File) {
        auto info = TRY(walked.access.stat(Follow::Yes));
        if (info.type == ItemType::Folder)
            return fail(Error::from_errno(EISDIR, shown(walked.source)));
        if (info.type != ItemType::File)
            return fail(special_file(walked.source));
    }
    auto reader = TRY(walked.access.open_read());
    reader->expect_whole();
    auto opened = reader->opened();
    // The item may have been swapped since it was looked at.
    if (opened && opened->type != ItemType::File)
        return fail(special_file(walked.source));
    std::optional<std::uint64_t> expected;
    if (opened)
        expected = opened->size;
    else if (auto size = reader->size())
        expected = size;
    else if (walked.item.info.type == ItemType::File && walked.item.info.size_known)
        expected = walked.item.info.size;
    // NOTE: a source whose mode is unknown gives a local file the user's umask, and a server file the
    // bits servers give uploads: a server takes the bits it is handed as they are.
    mode_t mode = opened ? opened->mode : chosen->place.kind == PlaceKind::Local ? 0666 : 0644;
    auto writer = TRY(m_to.create(chosen->place, mode));
    if (expected)
        writer->expect_size(*expected);
    TRY(copy_bytes(*reader, *writer, walked.source, expected, shown(chosen->place)));
    // NOTE: dropped uncommitted on any failure above, the writer leaves no cut file behind, and
    // whatever was at the target stays as it was. A job that ends cancelled never put a file in place.
    if (m_context.cancel->load())
        return fail(Error::cancelled());
    auto placed = TRY(commit(*writer, *chosen));
    note_written(placed, chosen->placement == Placement::KeepBoth);
    m_placed = placed;
    return Copied::Written;
}

// Credits what one rename moved, all at once.
void Runner::moved(const Place& target, bool numbered) {
    auto info = m_to.stat(target, Follow::No);
    if (info && info->type == ItemType::Folder) {
        (void)m_to.walk(target, [&](const storage::WalkItem& item) {
            if (item.info.type != ItemType::Folder) {
                m_context.done_files += 1;
                m_context.done_bytes += item.info.size;
            }
            return Enter::Yes;
        });
    } else if (info) {
        m_context.done_files += 1;
        m_context.done_bytes += info->size;
    }
    note_written(target, numbered);
    m_progress(m_context, shown(target));
}

// Whether a failed rename means that source and target cannot be renamed into one another at all, so
// the move goes by copying: another file system, or one that has no rename without replacing.
static bool needs_copy(const Error& error) {
    return error.os_code() == EXDEV || error.os_code() == EINVAL;
}

// A file whose target exists, in the source's own storage: renamed as the decision says.
Result<void> Runner::rename_onto(const Walked& walked) {
    auto chosen = TRY(choose_destination(walked.access, walked.target));
    if (!chosen) {
        count_skipped(walked.access);
        return {};
    }
    Place placed = chosen->place;
    if (chosen->placement == Placement::KeepBoth) {
        placed = TRY(rename_beside(walked.access, chosen->place, chosen->base, m_context.last_number));
    } else if (auto renamed = walked.access.rename(chosen->place, Replace::Yes); !renamed) {
        if (!needs_copy(renamed.error()) && renamed.error().os_code() != EXDEV)
            return fail(renamed.error().with_context(shown(walked.source)));
        // A storage that cannot replace in one step: copied, then taken away.
        return copy_then_remove(walked);
    }
    moved(placed, chosen->placement == Placement::KeepBoth);
    return {};
}

Result<storage::Enter> Runner::move_one(const Walked& walked) {
    if (m_context.cancel->load())
        return fail(Error::cancelled());
    bool taken = false;
    if (m_same_storage) {
        // Without replacing anything; a missing destination folder is made first, as a copy would.
        auto renamed = walked.access.rename(walked.target, Replace::No);
        if (!renamed && renamed.error().os_code() == ENOENT && make_parent_folders(m_to, walked.target))
            renamed = walked.access.rename(walked.target, Replace::No);
        if (renamed) {
            moved(walked.target, false);
            return Enter::No;
        }
        const Error& why = renamed.error();
        taken = why.os_code() == EEXIST || why.os_code() == ENOTEMPTY;
        if (!taken && !needs_copy(why))
            return fail(why.with_context(shown(walked.source)));
    }
    if (walked.is_folder()) {
        TRY(in_context(make_folders(m_to, walked.target), shown(walked.target)));
        TRY(refuse_link_into(walked));
        m_folders.insert(walked.relative);
        return Enter::Yes;
    }
    if (taken) {
        TRY(rename_onto(walked));
        return Enter::No;
    }
    TRY(copy_then_remove(walked));
    return Enter::No;
}

// Copied under the decision, and taken away only once the copy stands complete in its place, with
// the length that was read: a storage that took the bytes but keeps fewer never costs the source.
// A skipped file stays where it is.
// The source is looked at again just before it goes: one that is longer than the copy, or was
// changed since the copy began (a server that sent part of it as the whole, a file still being
// written), stays beside the copy.
Result<void> Runner::copy_then_remove(const Walked& walked) {
    auto before = TRY(in_context(walked.access.stat(Follow::Yes), shown(walked.source)));
    if (TRY(copy_file(walked)) == Copied::Skipped)
        return {};
    if (!m_same_storage) {
        auto placed = m_to.stat(m_placed, Follow::Yes);
        if (!placed)
            return fail(placed.error().with_context(shown(m_placed)));
        if (placed->type != ItemType::File || (placed->size_known && placed->size != m_copied))
            return fail(shown(m_placed) + ": the copy is not complete, so " + shown(walked.source) + " stays");
    }
    auto now = TRY(in_context(walked.access.stat(Follow::Yes), shown(walked.source)));
    bool same = now.type == before.type && now.mtime_ms == before.mtime_ms && now.size_known == before.size_known &&
                now.size == before.size && (!now.size_known || now.size == m_copied);
    if (!same)
        return fail(shown(walked.source) + ": the file changed while it was copied, so it stays beside the copy");
    return walked.access.remove_moved();
}

} // namespace qv::xfer
