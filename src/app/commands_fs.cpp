// list_dir, dir_size and read_slice: the path's kind picks the branch; disk work runs on the blocking pool.
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "fs/fs.hpp"

#include <utility>

namespace qv {

static Result<fs::Listing> list_drives() {
    return fs::list_drives_dir();
}

// NOTE: every branch that reads a disk runs on the blocking pool, so a hung network mount holds a
// blocking thread rather than a worker of the asynchronous runtime.
static Task<fs::Listing> list_dir(App& app, std::string path) {
    const fs::PathKind kind = fs::path_kind(path);
    switch (kind) {
    case fs::PathKind::Photos:
    case fs::PathKind::Remote:
        co_return std::unexpected(fs::kind_not_available(kind));
    case fs::PathKind::Drives:
        co_return co_await app.runtime().on_blocking(list_drives);
    case fs::PathKind::Archive: {
        auto work = [path = std::move(path)] { return fs::list_archive_dir(path); };
        co_return co_await app.runtime().on_blocking(std::move(work));
    }
    case fs::PathKind::Local:
        break;
    }
    // NOTE: named, not a temporary inside co_await: see Runtime::on_blocking.
    auto work = [path = std::move(path)] { return fs::list_local_dir(path); };
    co_return co_await app.runtime().on_blocking(std::move(work));
}

// "drives://" and "photos://" have no branch here: they are measured as local paths, which count nothing.
static Task<fs::DirSize> dir_size(App& app, std::string path) {
    if (fs::is_remote_path(path))
        co_return std::unexpected(fs::kind_not_available(fs::PathKind::Remote));
    if (fs::is_archive_path(path)) {
        auto work = [path = std::move(path)] { return fs::dir_size_archive(path); };
        co_return co_await app.runtime().on_blocking(std::move(work));
    }
    auto work = [path = std::move(path)] { return Result<fs::DirSize>(fs::dir_size_local(path)); };
    co_return co_await app.runtime().on_blocking(std::move(work));
}

static Task<Bytes> read_slice(App& app, std::string path, std::uint64_t offset, std::uint64_t len) {
    if (fs::is_remote_path(path))
        co_return std::unexpected(fs::kind_not_available(fs::PathKind::Remote));
    if (fs::is_archive_path(path)) {
        auto work = [path = std::move(path), offset, len] {
            return fs::read_slice_archive(path, offset, len);
        };
        co_return co_await app.runtime().on_blocking(std::move(work));
    }
    auto work = [path = std::move(path), offset, len] { return fs::read_slice_local(path, offset, len); };
    co_return co_await app.runtime().on_blocking(std::move(work));
}

void register_fs_commands(CommandTable& table) {
    // The registry and the store serve the remote and photos branches.
    table.async("list_dir", {"path"},
                [](App& app, std::shared_ptr<Registry> /*reg*/, std::shared_ptr<Store> /*store*/,
                   std::string path) -> Task<fs::Listing> { return list_dir(app, std::move(path)); });
    table.async("dir_size", {"path"},
                [](App& app, std::shared_ptr<Registry> /*reg*/, std::string path) -> Task<fs::DirSize> {
                    return dir_size(app, std::move(path));
                });
    table.async(
        "read_slice", {"path", "offset", "len"},
        [](App& app, std::shared_ptr<Registry> /*reg*/, std::string path, std::uint64_t offset,
           std::uint64_t len) -> Task<Bytes> { return read_slice(app, std::move(path), offset, len); });
}

} // namespace qv
