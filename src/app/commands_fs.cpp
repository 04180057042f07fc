// list_dir, dir_size and read_slice: the storage of the path's kind does the work; listings and reads
// run on the interactive pool, folder sizes on the blocking pool.
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "fs/fs.hpp"

#include <utility>

namespace qv {

// NOTE: every storage call runs on a pool of its own (interactive or blocking), so a hung network
// mount holds such a thread rather than a worker of the asynchronous runtime. The work is a named
// local, not a temporary inside co_await: see Runtime::on_blocking.
static Task<fs::Listing> list_dir(App& app, std::string path) {
    auto work = [path = std::move(path)] { return fs::list_dir(path); };
    co_return co_await app.runtime().on_interactive(std::move(work));
}

static Task<fs::DirSize> dir_size(App& app, std::string path) {
    auto work = [path = std::move(path)] { return fs::dir_size(path); };
    co_return co_await app.runtime().on_blocking(std::move(work));
}

static Task<Bytes> read_slice(App& app, std::string path, std::uint64_t offset, std::uint64_t len) {
    auto work = [path = std::move(path), offset, len] { return fs::read_slice(path, offset, len); };
    co_return co_await app.runtime().on_interactive(std::move(work));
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
