// Moving local files and folder trees: renames within a file system, copy and Recycle Bin across.
#include "platform/posix.hpp"
#include "platform/trash.hpp"
#include "xfer/detail.hpp"
#include "xfer/local_transfer.hpp"

#include <fcntl.h>

#include <cerrno>

namespace qv::xfer {

TreeCount count_tree(const std::string& path) {
    auto info = posix::stat(path, posix::Follow::No);
    if (!info)
        return {};
    if (!S_ISDIR(info->st_mode))
        return {1, static_cast<std::uint64_t>(info->st_size)};
    auto names = posix::list_folder(path);
    if (!names)
        return {};
    TreeCount total;
    for (const auto& name : *names) {
        TreeCount below = count_tree(join_path(path, name));
        total.files += below.files;
        total.bytes += below.bytes;
    }
    return total;
}

// Credits what one rename moved, all at once.
static void moved(const std::string& target, detail::Placement placement, TransferContext& context,
                  const Progress& progress) {
    TreeCount count = count_tree(target);
    context.done_files += count.files;
    context.done_bytes += count.bytes;
    detail::note_written(context, target, placement);
    progress(context, target);
}

// Renames without replacing anything; a missing destination folder is made first, as a copy would.
static Result<void> rename_free(const SourceAt& at, const std::string& target) {
    auto renamed = posix::rename_at_noreplace(at.dir_fd, at.name, target);
    if (renamed || renamed.error().os_code() != ENOENT)
        return renamed;
    std::string folder = split_path(target).folder;
    if (folder.empty() || !make_dirs(folder))
        return renamed;
    return posix::rename_at_noreplace(at.dir_fd, at.name, target);
}

// Whether a failed rename means that source and target cannot be renamed into one another at all, so
// the move goes by copying: another file system, or one that has no rename without replacing.
static bool needs_copy(const Error& error) {
    return error.os_code() == EXDEV || error.os_code() == EINVAL;
}

// A file whose target exists, on the source's own file system: renamed as the decision says.
static Result<void> rename_onto(const std::string& source, const SourceAt& at, const std::string& target,
                                TransferContext& context, const Progress& progress) {
    auto chosen = TRY(detail::choose_destination(source, target, context));
    if (!chosen) {
        detail::count_skipped(source, context);
        return {};
    }
    std::string placed = chosen->path;
    if (chosen->placement == detail::Placement::KeepBoth) {
        placed = TRY(detail::rename_beside(at, chosen->path, chosen->base));
    } else if (auto renamed = posix::rename_at_replace(at.dir_fd, at.name, chosen->path); !renamed) {
        return fail(renamed.error().with_context(source));
    }
    moved(placed, chosen->placement, context, progress);
    return {};
}

// A file across file systems: copied under the decision, and sent to the Recycle Bin only once the
// copy is complete in its place, and only while its path still leads to the file that was copied. A
// skipped file stays where it is.
static Result<void> copy_then_trash(const std::string& source, const SourceAt& at, const struct stat& seen,
                                    const std::string& target, TransferContext& context,
                                    const Progress& progress) {
    auto copied = TRY(copy_file_at(source, at, target, context, progress));
    if (copied == Copied::Skipped)
        return {};
    auto now = posix::stat(source, posix::Follow::No);
    if (!now || now->st_dev != seen.st_dev || now->st_ino != seen.st_ino)
        return fail(Error::from_errno(ENOENT, source));
    return send_to_recycle_bin({source});
}

static Result<void> move_tree_at(const std::string& source, const SourceAt& at, const std::string& target,
                                 TransferContext& context, const Progress& progress);

// A folder whose target exists or lies on another file system: each entry moved on its own through
// the folder held open, and the folder removed only when nothing was left behind in it.
static Result<void> merge_folder(const std::string& source, const SourceAt& at, const struct stat& info,
                                 const std::string& target, TransferContext& context,
                                 const Progress& progress) {
    if (auto made = make_dirs(target); !made)
        return fail(made.error().with_context(target));
    TRY(detail::refuse_link_into(source, info, target));
    auto folder = TRY(open_source_folder(source, at, info));
    auto names = TRY(in_context(posix::list_names(folder.get()), source));
    for (const auto& name : names)
        TRY(move_tree_at(join_path(source, name), SourceAt{folder.get(), name}, join_path(target, name), context,
                         progress));
    // A folder that still holds skipped files stays.
    (void)posix::unlink_at(at.dir_fd, at.name, AT_REMOVEDIR);
    return {};
}

static Result<void> move_tree_at(const std::string& source, const SourceAt& at, const std::string& target,
                                 TransferContext& context, const Progress& progress) {
    if (context.cancel->load())
        return fail(Error::cancelled());
    auto info = posix::stat_at(at.dir_fd, at.name, posix::Follow::No);
    if (!info)
        return fail(info.error().with_context(source));
    auto renamed = rename_free(at, target);
    if (renamed) {
        moved(target, detail::Placement::CreateOnly, context, progress);
        return {};
    }
    const Error& why = renamed.error();
    bool taken = why.os_code() == EEXIST || why.os_code() == ENOTEMPTY;
    if (!taken && !needs_copy(why))
        return fail(why.with_context(source));
    if (S_ISDIR(info->st_mode))
        return merge_folder(source, at, *info, target, context, progress);
    if (taken)
        return rename_onto(source, at, target, context, progress);
    return copy_then_trash(source, at, *info, target, context, progress);
}

Result<void> move_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress) {
    return move_tree_at(source, SourceAt{AT_FDCWD, source}, target, context, progress);
}

} // namespace qv::xfer
