// Duplicates of files and folder trees, staged under a temporary name.
#include "xfer/duplicate.hpp"

#include "platform/posix.hpp"
#include "storage/local.hpp"
#include "xfer/runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace qv::xfer {

// ".<name>.<process>-<n>.qv-dup": hidden and unique within this process.
static std::string staging_path(const std::string& path) {
    static std::atomic<std::uint64_t> counter{0};
    auto [folder, name] = split_path(path);
    std::string staged = "." + name.substr(0, std::min<std::size_t>(name.size(), 160)) + "." +
                         std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".qv-dup";
    return join_path(folder, staged);
}

// Removes a tree this job made, through the folders it opens, never following a link.
static void remove_made_tree(int dir_fd, const std::string& name) {
    auto folder = posix::open_at(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    if (!folder) {
        (void)posix::unlink_at(dir_fd, name, 0);
        return;
    }
    if (auto names = posix::list_names(folder->get()))
        for (const auto& inner : *names)
            remove_made_tree(folder->get(), inner);
    (void)posix::unlink_at(dir_fd, name, AT_REMOVEDIR);
}

static Result<void> duplicate_item(const std::string& path) {
    const Progress quiet = [](TransferContext&, const std::string&) {};
    TransferContext context;
    context.targets = Targets::CreateOnly;
    auto info = posix::stat(path, posix::Follow::No);
    if (!info || !S_ISDIR(info->st_mode))
        return copy_tree_local(path, free_name(path), context, quiet);
    std::string staged = staging_path(path);
    auto copied = copy_tree_local(path, staged, context, quiet);
    if (copied) {
        auto local = storage::local_storage();
        auto item = TRY(local->item(Place{PlaceKind::Local, staged, {}, {}}));
        auto placed = rename_beside(*item, Place{PlaceKind::Local, free_name(path), {}, {}},
                                    Place{PlaceKind::Local, path, {}, {}});
        if (!placed)
            copied = fail(placed.error());
    }
    // NOTE: the staged tree is created new by this job (the copy never enters an existing folder), so
    // all of it is ours; only a staging name that was taken already (EEXIST) is someone else's.
    if (!copied && copied.error().os_code() != EEXIST)
        remove_made_tree(AT_FDCWD, staged);
    return copied;
}

Result<void> duplicate_items(const std::vector<std::string>& files) {
    for (const auto& file : files)
        TRY(duplicate_item(file));
    return {};
}

} // namespace qv::xfer
