// list_dir, dir_size and read_slice: the storage of the path's kind does the work; listings and reads
// run on the interactive pool, folder sizes on the blocking pool.
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "app/remote_work.hpp"
#include "base/remote_path.hpp"
#include "conn/remote.hpp"
#include "fs/fs.hpp"
#include "storage/folders.hpp"
#include "storage/storage.hpp"

#include <utility>

namespace qv {

// NOTE: every storage call runs on a pool of its own (interactive or blocking), so a hung network
// mount holds such a thread rather than a worker of the asynchronous runtime. The work is a named
// local, not a temporary inside co_await: see Runtime::on_blocking.
static Task<fs::Listing> list_remote(App& app, std::string path) {
    auto work = [path = std::move(path)](const std::filesystem::path& dir,
                                         Registry& registry) -> Result<fs::Listing> {
        return conn::Resolver(dir, registry)
            .with_place<fs::Listing>(path, conn::Replay::Yes, storage::list_folder);
    };
    co_return co_await on_remote<fs::Listing>(app, std::move(work));
}

static Task<fs::DirSize> dir_size_remote(App& app, std::string path) {
    auto work = [path = std::move(path)](const std::filesystem::path& dir,
                                         Registry& registry) -> Result<fs::DirSize> {
        return conn::Resolver(dir, registry)
            .with_place<fs::DirSize>(path, conn::Replay::Yes,
                                     [](storage::Storage& storage, const Place& place) {
                                         return fs::dir_size_in(storage, storage::folder_form(place));
                                     });
    };
    co_return co_await on_remote<fs::DirSize>(app, std::move(work));
}

static Task<Bytes> read_slice_remote(App& app, std::string path, std::uint64_t offset, std::uint64_t len) {
    auto work = [path = std::move(path), offset, len](const std::filesystem::path& dir,
                                                      Registry& registry) -> Result<Bytes> {
        return conn::Resolver(dir, registry)
            .with_place<Bytes>(path, conn::Replay::Yes, [&](storage::Storage& storage, const Place& place) {
                return fs::read_slice_in(storage, place, offset, len);
            });
    };
    co_return co_await on_remote<Bytes>(app, std::move(work));
}

static Task<json_text::Written> list_dir(App& app, std::shared_ptr<Store> store, std::string path) {
    if (is_remote_path(path)) {
        auto listing = co_await list_remote(app, std::move(path));
        if (!listing)
            co_return fail(listing.error());
        co_return json_text::Written{json_text::to_text(*listing)};
    }
    auto early = app.early_listing();
    co_await early->ready(path);
    auto work = [path = std::move(path), store = std::move(store), early]() -> Result<json_text::Written> {
        if (auto listing = early->take(path))
            return std::move(*listing);
        return fs::list_dir_text(path, store);
    };
    co_return co_await app.runtime().on_interactive(std::move(work));
}

static Task<fs::DirSize> dir_size(App& app, std::string path) {
    if (is_remote_path(path))
        co_return co_await dir_size_remote(app, std::move(path));
    auto work = [path = std::move(path)] { return fs::dir_size(path); };
    co_return co_await app.runtime().on_blocking(std::move(work));
}

static Task<Bytes> read_slice(App& app, std::string path, std::uint64_t offset, std::uint64_t len) {
    if (is_remote_path(path))
        co_return co_await read_slice_remote(app, std::move(path), offset, len);
    auto work = [path = std::move(path), offset, len] { return fs::read_slice(path, offset, len); };
    co_return co_await app.runtime().on_interactive(std::move(work));
}

void register_fs_commands(CommandTable& table) {
    // The registry and the store serve the remote and photos branches.
    table.async("list_dir", {"path"},
                [](App& app, std::shared_ptr<Registry> /*reg*/, std::shared_ptr<Store> store,
                   std::string path) -> Task<json_text::Written> {
                    return list_dir(app, std::move(store), std::move(path));
                });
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
