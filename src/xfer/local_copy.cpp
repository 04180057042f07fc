// Copying local files and folder trees through a 1 MiB buffer, with cancel checks between chunks.
#include "xfer/local_copy.hpp"

#include "platform/posix.hpp"
#include "base/text.hpp"
#include "xfer/detail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

namespace qv::xfer {

static constexpr std::size_t kCopyBuffer = 1024 * 1024;

Decision decision_from_text(std::string_view text) {
    if (text == "skip")
        return Decision::Skip;
    if (text == "keep_both")
        return Decision::KeepBoth;
    return Decision::Overwrite;
}

Decision decision_for(const TransferContext& context, const std::string& target) {
    if (context.decisions.empty())
        return Decision::Overwrite;
    // The page keys decisions by the text it was shown.
    auto found = context.decisions.find(name_text(target));
    return found == context.decisions.end() ? Decision::Overwrite : found->second;
}

bool exists(const std::string& path) {
    return posix::stat(path, posix::Follow::Yes).has_value();
}

namespace detail {

Result<void> refuse_folder(const std::string& path) {
    auto info = posix::stat(path, posix::Follow::No);
    if (!info)
        return fail(info.error().with_context(path));
    if (S_ISDIR(info->st_mode))
        return fail(path + ": refusing to replace a folder with a file");
    return {};
}

} // namespace detail

std::string free_name(const std::string& path) {
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = numbered_name(path, n);
        if (!exists(candidate))
            return candidate;
    }
}

Result<void> remove_existing(const std::string& path) {
    TRY(detail::refuse_folder(path));
    if (auto removed = posix::unlink(path); !removed)
        return fail(removed.error().with_context(path));
    return {};
}

Result<void> make_dirs(const std::string& path) {
    auto made = posix::make_dir(path, 0777);
    if (made || made.error().os_code() == EEXIST) {
        auto info = TRY(posix::stat(path, posix::Follow::Yes));
        if (!S_ISDIR(info.st_mode))
            return fail(Error::from_errno(EEXIST));
        return {};
    }
    if (made.error().os_code() != ENOENT)
        return made;
    auto [folder, name] = split_path(path);
    if (name.empty() || folder.empty())
        return made;
    TRY(make_dirs(folder));
    made = posix::make_dir(path, 0777);
    if (!made && made.error().os_code() == EEXIST)
        return make_dirs(path);
    return made;
}

static Result<void> make_parent_dirs(const std::string& target) {
    auto folder = split_path(target).folder;
    if (folder.empty())
        return {};
    if (auto made = make_dirs(folder); !made)
        return fail(made.error().with_context(folder));
    return {};
}

namespace {

// What the copy of a tree already knows of one of its files, so that it is not asked twice.
enum class Parent { Unknown, Made };        // the folder the file goes into was just made
enum class SourceKnown { No, RegularFile }; // the source was just seen as a regular file, not a link

} // namespace

// What the opened source of a file copy is.
struct SourceFacts {
    mode_t mode = 0666;
    std::uint64_t size = 0;
};

// Opens the source of a file copy. Only regular files are read: a folder (through a link) fails
// like a read would, and a FIFO, device or socket is never opened, so a copy cannot hang on one. A
// file seen as a regular file is opened without following a link swapped in since.
static Result<posix::Fd> open_source(const std::string& source, const SourceAt& at, SourceFacts& facts,
                                     SourceKnown known) {
    if (known == SourceKnown::No) {
        auto info = posix::stat_at(at.dir_fd, at.name, posix::Follow::Yes);
        if (!info)
            return fail(info.error().with_context(source));
        if (S_ISDIR(info->st_mode))
            return fail(Error::from_errno(EISDIR, source));
        if (!S_ISREG(info->st_mode))
            return fail(source + " is a special file (a pipe, socket or device) and is not copied");
    }
    int no_link = known == SourceKnown::RegularFile ? O_NOFOLLOW : 0;
    auto fd = posix::open_at(at.dir_fd, at.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | no_link);
    if (!fd)
        return fail(fd.error().with_context(source));
    // The item may have been swapped since it was looked at.
    auto opened = posix::stat_fd(fd->get());
    if (!opened)
        return fail(opened.error().with_context(source));
    if (!S_ISREG(opened->st_mode))
        return fail(source + " is a special file (a pipe, socket or device) and is not copied");
    facts.mode = opened->st_mode & 0777;
    facts.size = static_cast<std::uint64_t>(opened->st_size);
    return fd;
}

bool same_file(const std::string& a, const std::string& b) {
    auto first = posix::stat(a, posix::Follow::Yes);
    auto second = posix::stat(b, posix::Follow::Yes);
    return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

using detail::Destination;
using detail::Placement;

namespace {

// A file being written under a name of its own beside its target.
struct Temporary {
    std::string path;
    posix::Fd fd;
};

} // namespace

namespace detail {

bool job_wrote(const TransferContext& context, std::string path) {
    while (!context.written.empty()) {
        if (context.written.contains(path))
            return true;
        auto [folder, name] = split_path(path);
        if (name.empty() || folder.empty())
            return false;
        path = std::move(folder);
    }
    return false;
}

void note_written(TransferContext& context, std::string path, Placement placement) {
    if (placement == Placement::KeepBoth || context.note == TransferContext::Note::Written)
        context.written.insert(std::move(path));
}

void count_skipped(TransferContext& context, std::uint64_t size) {
    context.skipped += 1;
    context.done_files += 1;
    context.done_bytes += size;
}

void count_skipped(const std::string& source, TransferContext& context) {
    auto info = posix::stat(source, posix::Follow::Yes);
    count_skipped(context, info ? static_cast<std::uint64_t>(info->st_size) : 0);
}

Result<std::string> rename_beside(const SourceAt& from, const std::string& first, const std::string& base) {
    auto renamed = posix::rename_at_noreplace(from.dir_fd, from.name, first);
    if (renamed)
        return first;
    // Taken since it was found free: the next numbered name that the rename itself finds free.
    for (std::uint64_t n = 2; renamed.error().os_code() == EEXIST; ++n) {
        std::string candidate = numbered_name(base, n);
        renamed = posix::rename_at_noreplace(from.dir_fd, from.name, candidate);
        if (renamed)
            return candidate;
    }
    return fail(renamed.error().with_context(first));
}

Choice choose(Targets targets, Decision decision, TargetState state) {
    if (targets == Targets::CreateOnly)
        return Choice::CreateOnly;
    switch (state) {
    case TargetState::Missing:
        // Decided about a file that has gone since: should one appear meanwhile, it is kept.
        return decision == Decision::Overwrite ? Choice::Replace : Choice::KeepIfTaken;
    case TargetState::WrittenByJob:
        // NOTE: decisions were made about what was there before the job; what the job wrote itself
        // is never replaced by a later source of the same name.
        return Choice::Numbered;
    case TargetState::Present:
        break;
    }
    switch (decision) {
    case Decision::KeepBoth:
        return Choice::Numbered;
    case Decision::Skip:
        return Choice::Skip;
    case Decision::Overwrite:
        break;
    }
    return Choice::Replace;
}

static TargetState target_state(const TransferContext& context, const std::string& target) {
    if (!exists(target))
        return TargetState::Missing;
    return job_wrote(context, target) ? TargetState::WrittenByJob : TargetState::Present;
}

Result<std::optional<Destination>> choose_destination(const std::string& source, const std::string& target,
                                                      TransferContext& context) {
    TargetState state = context.targets == Targets::CreateOnly ? TargetState::Missing : target_state(context, target);
    switch (choose(context.targets, decision_for(context, target), state)) {
    case Choice::CreateOnly:
        return Destination{target, Placement::CreateOnly};
    case Choice::KeepIfTaken:
        return Destination{target, Placement::KeepBoth, target};
    case Choice::Numbered:
        return Destination{free_name(target), Placement::KeepBoth, target};
    case Choice::Skip:
        return std::optional<Destination>();
    case Choice::Replace:
        break;
    }
    if (state == TargetState::Present) {
        if (same_file(source, target))
            return fail(target + " is the source itself");
        TRY(refuse_folder(target));
    }
    return Destination{target, Placement::Replace, target};
}

// ".<name>.<process>-<n>.qv-part": hidden, unique within this process, and short enough beside a
// target of any name length.
static std::string temporary_name(const std::string& name) {
    static std::atomic<std::uint64_t> counter{0};
    static const std::string process = std::to_string(::getpid());
    std::size_t keep = std::min<std::size_t>(name.size(), 160);
    // Cut on a character boundary, so a name left behind by a crash still reads.
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return "." + name.substr(0, keep) + "." + process + "-" + std::to_string(counter.fetch_add(1)) +
           ".qv-part";
}

static Result<Temporary> create_temporary(const std::string& target, mode_t mode) {
    auto [folder, name] = split_path(target);
    for (int attempt = 0;; ++attempt) {
        std::string path = join_path(folder, temporary_name(name));
        auto fd = posix::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd)
            return Temporary{std::move(path), std::move(*fd)};
        // Another run of the program may hold that name: take the next.
        if (fd.error().os_code() != EEXIST || attempt == 16)
            return fail(fd.error().with_context(target));
    }
}

// Puts the complete temporary file in the destination's place; answers where it went.
static Result<std::string> place_file(const std::string& temporary, const Destination& destination) {
    const std::string& path = destination.path;
    switch (destination.placement) {
    case Placement::Replace:
        if (auto renamed = posix::rename_replace(temporary, path); !renamed)
            return fail(renamed.error().with_context(path));
        return path;
    case Placement::CreateOnly:
        if (auto renamed = posix::rename_noreplace(temporary, path); !renamed)
            return fail(renamed.error().with_context(path));
        return path;
    case Placement::KeepBoth:
        return detail::rename_beside(SourceAt{AT_FDCWD, temporary}, path, destination.base);
    }
    std::unreachable();
}

// Removes a file this copy created but did not finish; a failure to remove is not reported.
static void discard(const std::string& path) {
    (void)posix::unlink(path);
}

std::span<std::byte> copy_buffer(TransferContext& context) {
    if (!context.buffer)
        context.buffer = std::make_unique_for_overwrite<std::byte[]>(kCopyBuffer);
    return {context.buffer.get(), kCopyBuffer};
}

Result<std::string> write_into_place(const Destination& destination, mode_t mode,
                                     const std::function<Result<void>(int fd)>& write) {
    auto temporary = TRY(create_temporary(destination.path, mode));
    auto placed = [&]() -> Result<std::string> {
        TRY(write(temporary.fd.get()));
        if (auto closed = posix::close(std::move(temporary.fd)); !closed)
            return fail(closed.error().with_context(destination.path));
        return place_file(temporary.path, destination);
    }();
    if (!placed) {
        // NOTE: a cut file is never left behind, and whatever was at the target stays as it was.
        temporary.fd = posix::Fd();
        discard(temporary.path);
    }
    return placed;
}

} // namespace detail

// NOTE: a source that grows or shrinks while it is copied fails the file: a copy of the old length
// that reports success would lose what changed.
static Result<void> copy_bytes(int from, int to, const std::string& source, std::uint64_t expected,
                               const std::string& target, TransferContext& context, const Progress& progress) {
    auto buffer = detail::copy_buffer(context);
    std::uint64_t copied = 0;
    for (;;) {
        if (context.cancel->load())
            return fail(Error::cancelled());
        auto count = posix::read(from, buffer);
        if (!count)
            return fail(count.error().with_context(source));
        if (*count == 0) {
            if (copied != expected)
                return fail(source + ": the file changed while it was copied");
            context.done_files += 1;
            progress(context, target);
            return {};
        }
        if (auto written = posix::write_all(to, buffer.first(*count)); !written)
            return fail(written.error().with_context(target));
        copied += *count;
        context.done_bytes += *count;
        progress(context, target);
    }
}

static Result<Copied> copy_file(const std::string& source, const SourceAt& at, const std::string& destination,
                                TransferContext& context, const Progress& progress, Parent parent,
                                SourceKnown known) {
    auto chosen = TRY(detail::choose_destination(source, destination, context));
    if (!chosen) {
        detail::count_skipped(source, context);
        return Copied::Skipped;
    }
    if (parent == Parent::Unknown)
        TRY(make_parent_dirs(chosen->path));
    SourceFacts facts;
    auto input = TRY(open_source(source, at, facts, known));
    auto placed = TRY(detail::write_into_place(*chosen, facts.mode, [&](int output) {
        return copy_bytes(input.get(), output, source, facts.size, chosen->path, context, progress);
    }));
    detail::note_written(context, std::move(placed), chosen->placement);
    return Copied::Written;
}

Result<Copied> copy_file_local(const std::string& source, const std::string& destination,
                               TransferContext& context, const Progress& progress) {
    return copy_file(source, SourceAt{AT_FDCWD, source}, destination, context, progress, Parent::Unknown,
                     SourceKnown::No);
}

Result<Copied> copy_file_at(const std::string& source, const SourceAt& at, const std::string& destination,
                            TransferContext& context, const Progress& progress) {
    return copy_file(source, at, destination, context, progress, Parent::Unknown, SourceKnown::No);
}

Result<posix::Fd> open_source_folder(const std::string& source, const SourceAt& at, const struct stat& seen) {
    auto folder = posix::open_at(at.dir_fd, at.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    if (!folder)
        return fail(folder.error().with_context(source));
    auto opened = TRY(in_context(posix::stat_fd(folder->get()), source));
    // Swapped for another folder since it was looked at: not the folder the job was asked about.
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
        return fail(Error::from_errno(ENOENT, source));
    return folder;
}

static Result<void> make_target_folder(const std::string& target, Targets targets) {
    if (targets == Targets::Decide) {
        if (auto made = make_dirs(target); !made)
            return fail(made.error().with_context(target));
        return {};
    }
    TRY(make_parent_dirs(target));
    if (auto made = posix::make_dir(target, 0777); !made)
        return fail(made.error().with_context(target));
    return {};
}

// NOTE: every item below the source is reached through the folder the copy holds open, never by a
// path: a folder swapped for a link meanwhile cannot lead the copy into the link's target.
static Result<void> copy_tree(const std::string& source, const SourceAt& at, const std::string& target,
                              TransferContext& context, const Progress& progress, Parent parent) {
    if (context.cancel->load())
        return fail(Error::cancelled());
    auto info = posix::stat_at(at.dir_fd, at.name, posix::Follow::No);
    if (!info)
        return fail(info.error().with_context(source));
    if (!S_ISDIR(info->st_mode)) {
        auto known = S_ISREG(info->st_mode) ? SourceKnown::RegularFile : SourceKnown::No;
        TRY(copy_file(source, at, target, context, progress, parent, known));
        return {};
    }
    TRY(make_target_folder(target, context.targets));
    TRY(detail::refuse_link_into(source, *info, target));
    auto folder = TRY(open_source_folder(source, at, *info));
    auto names = TRY(in_context(posix::list_names(folder.get()), source));
    for (const auto& name : names)
        TRY(copy_tree(join_path(source, name), SourceAt{folder.get(), name}, join_path(target, name), context,
                      progress, Parent::Made));
    return {};
}

Result<void> copy_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress) {
    return copy_tree(source, SourceAt{AT_FDCWD, source}, target, context, progress, Parent::Unknown);
}

} // namespace qv::xfer
