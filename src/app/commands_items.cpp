// New folder, rename, duplicate, the trash and permanent delete of local items.
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "fs/delete.hpp"
#include "fs/items.hpp"
#include "xfer/duplicate.hpp"

#include <exception>

namespace qv {

// Copies can be whole trees and the guards ask the file system about mounts: both run on the
// blocking pool, so neither the window nor an async worker waits on a slow disk.
// NOTE: the work is a named local, not a temporary inside co_await: see Runtime::on_blocking.
static Task<void> duplicate_on_blocking_pool(App& app, std::vector<std::string> paths) {
    auto work = [paths = std::move(paths)]() -> Result<void> {
        auto files = TRY(fs::local_item_files(paths));
        return xfer::duplicate_items(files);
    };
    co_return co_await app.runtime().on_blocking(std::move(work));
}

static Task<fs::DeleteReport> delete_on_blocking_pool(App& app, std::vector<std::string> paths) {
    auto work = [paths = std::move(paths)]() -> Result<fs::DeleteReport> {
        TRY(fs::check_delete_paths(paths));
        return fs::delete_paths_job(paths);
    };
    try {
        co_return co_await app.runtime().on_blocking(std::move(work));
    } catch (const std::exception& error) {
        co_return fail(std::string("The delete job stopped unexpectedly: ") + error.what());
    }
}

void register_item_commands(CommandTable& table) {
    table.sync("make_dir", {"parent", "name"},
               [](std::string parent, std::string name) { return fs::make_dir(parent, name); });
    table.sync("rename_path", {"path", "newName"},
               [](std::string path, std::string new_name) { return fs::rename_path(path, new_name); });
    table.async("duplicate_paths", {"paths"}, [](App& app, std::vector<std::string> paths) {
        return duplicate_on_blocking_pool(app, std::move(paths));
    });
    table.sync("delete_to_trash", {"paths"},
               [](std::vector<std::string> paths) { return fs::delete_to_trash(paths); });
    table.async("delete_permanent", {"paths"}, [](App& app, std::vector<std::string> paths) {
        return delete_on_blocking_pool(app, std::move(paths));
    });
}

} // namespace qv
