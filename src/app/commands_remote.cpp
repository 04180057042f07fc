// Folder commands that work on connections (a new folder, permanent delete), the connection test and
// the network volumes (open_mount, mount_status).
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "app/remote_work.hpp"
#include "base/remote_path.hpp"
#include "conn/remote.hpp"
#include "conn/secrets.hpp"
#include "conn/store.hpp"
#include "fs/items.hpp"
#include "platform/mount.hpp"
#include "storage/folders.hpp"
#include "storage/storage.hpp"

namespace qv {

namespace {

// "." and ".." would name the parent or its parent rather than a new folder.
bool is_folder_name(std::string_view name) {
    // Either slash is refused, so "a/b" cannot create a folder below another one, while "..." is
    // an ordinary name and passes.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

// The parent is resolved first and the child's place is derived from it, so the new folder is made
// on the parent's own storage. A failure is passed to the resolver as well as to the caller, and
// the call is not tried again here.
Result<void> make_dir_remote(const std::filesystem::path& dir, Registry& registry, const std::string& parent,
                             const std::string& name) {
    conn::Resolver resolver(dir, registry);
    auto target = TRY(resolver.resolve(parent));
    target.place = child_place(target.place, name);
    auto made = storage::make_folder_levels(*target.storage, target.place);
    if (!made)
        resolver.note_failure(target, made.error());
    return made;
}

// Nothing is deleted when any path names a whole drive or a connection's top.
Result<void> refuse_tops(const std::vector<std::string>& paths) {
    // Local paths are set aside and checked together after the loop; remote ones are checked as
    // they come.
    std::vector<std::string> local;
    for (const auto& path : paths) {
        auto remote = parse_remote_path(path);
        if (!remote) {
            local.push_back(path);
            continue;
        }
        // There are three outcomes: no value means a local path, an error means a remote path that
        // does not parse and ends the check, and parts mean a valid remote path.
        auto parts = TRY(std::move(*remote));
        if (names_connection_top(parts.inner))
            return fail(path + " is a whole drive");
    }
    return fs::refuse_whole_drives(local, fs::RelativePaths::WholeDrive);
}

// Folders go through remove_tree and everything else through remove. If the storage cannot tell
// which it is, that error is returned and nothing is deleted.
Result<void> delete_one(const conn::Resolved& item) {
    auto& storage = *item.storage;
    if (TRY(storage::is_folder(storage, item.place)))
        return storage.remove_tree(storage::folder_form(item.place));
    auto removed = storage.remove(item.place);
    // NOTE: a remote failure names its path in the layer's own form; a local one names none by itself.
    if (!removed && item.place.kind != PlaceKind::Remote)
        return fail(removed.error().with_context(place_text(item.place)));
    return removed;
}

// All the paths are checked before the first delete, then they are deleted in the order given,
// stopping at the first failure. With three paths and a failure on the second, the first is
// already gone and the third is untouched.
Result<void> delete_remote_permanent(const std::filesystem::path& dir, Registry& registry,
                                     const std::vector<std::string>& paths) {
    TRY(refuse_tops(paths));
    conn::Resolver resolver(dir, registry);
    for (const auto& path : paths) {
        // Each path is resolved just before its own delete, so one that fails to resolve also
        // stops the run with the earlier deletes done.
        auto item = TRY(resolver.resolve(path));
        auto deleted = delete_one(item);
        if (!deleted) {
            // NOTE: a delete is never replayed; a broken connection is only reopened next time.
            resolver.note_failure(item, deleted.error());
            return deleted;
        }
    }
    return {};
}

// The share of a saved volume, mounted with its stored secret. Blocks: runs on the blocking pool.
Result<std::string> mount_saved(const conn::Connection& connection) {
    // From here to the wipe no exception from the mount may escape, or the secret would be left in
    // memory. That is why the catch below turns a standard exception into an ordinary error.
    auto secret = conn::get_secret(connection.id);
    Result<std::string> mounted;
    try {
        mounted = platform::mount_volume(connection.mount_kind, connection.host, connection.port,
                                         connection.bucket, connection.user,
                                         secret);
    } catch (const std::exception& e) {
        mounted = fail(std::string("mount task failed: ") + e.what());
    }
    // Reached after success and after failure alike, and only once the mount call no longer needs
    // the secret.
    conn::wipe(secret);
    return mounted;
}

// The kind is checked before mounting, so a connection of another kind never has its secret
// fetched here.
Result<std::string> open_mount_at(const std::filesystem::path& dir, const std::string& id) {
    auto connection = TRY(conn::find_connection(dir, id));
    if (connection.kind != "mount")
        return fail(connection.name + " is not a mounted volume");
    return mount_saved(connection);
}

// Only looks for a mount and never makes one. A missing config folder, an unknown id and a
// connection of another kind all read as "not mounted" rather than as errors.
std::optional<std::string> mount_status(App& app, const std::string& id) {
    auto dir = connections_folder(app);
    if (!dir)
        return std::nullopt;
    auto connection = conn::find_connection(*dir, id);
    if (!connection || connection->kind != "mount")
        return std::nullopt;
    // The lookup goes by host and bucket alone; the port and user play no part in it.
    return platform::find_existing_mount(connection->host, connection->bucket);
}

// A volume is tested by really mounting it, and it is not unmounted afterwards. Other kinds are
// tested by listing their top folder: three entries give "Connected. 3 entries at the root."
Result<std::string> test_connection(const std::filesystem::path& dir, Registry& registry,
                                    const std::string& id) {
    auto connection = TRY(conn::find_connection(dir, id));
    if (connection.kind == "mount")
        return "Mounted at " + TRY(mount_saved(connection)) + ".";
    // NOTE: an SFTP connection starts in a server folder of its own, named in the answer: its root,
    // or the login folder ".".
    std::string where = connection.kind == "sftp" ? remote_full_path(connection.root, "") : "the root";
    // The empty inner path stands for the connection's top. Listing changes nothing, so it may be
    // replayed, unlike the deletes above.
    return conn::Resolver(dir, registry)
        .with_place<std::string>(remote_path(id, ""), conn::Replay::Yes,
                                 [&](storage::Storage& storage, const Place& top) -> Result<std::string> {
                                     auto listing = TRY(storage.list(top));
                                     return "Connected. " + std::to_string(listing.entries.size()) +
                                            " entries at " + where + ".";
                                 });
}

// The name is checked before any work is handed over, so a bad one is answered without resolving
// the connection.
Task<void> make_dir(App& app, std::string parent, std::string name) {
    if (!is_folder_name(name))
        co_return fail("Invalid folder name");
    // The strings are moved into the closure, which then owns what it needs when it runs; the
    // folder and the registry are supplied by on_remote.
    auto work = [parent = std::move(parent), name = std::move(name)](const std::filesystem::path& dir,
                                                                     Registry& registry) {
        return make_dir_remote(dir, registry, parent, name);
    };
    co_return co_await on_remote<void>(app, std::move(work));
}

Task<void> delete_permanent(App& app, std::vector<std::string> paths) {
    auto work = [paths = std::move(paths)](const std::filesystem::path& dir, Registry& registry) {
        return delete_remote_permanent(dir, registry, paths);
    };
    co_return co_await on_remote<void>(app, std::move(work));
}

Task<std::string> test(App& app, std::string id) {
    auto work = [id = std::move(id)](const std::filesystem::path& dir, Registry& registry) {
        return test_connection(dir, registry, id);
    };
    co_return co_await on_remote<std::string>(app, std::move(work));
}

Task<std::string> open_mount(App& app, std::string id) {
    // The registry goes unused because a volume is mounted through the platform layer and not
    // through a resolver.
    auto work = [id = std::move(id)](const std::filesystem::path& dir, Registry& /*registry*/) {
        return open_mount_at(dir, id);
    };
    co_return co_await on_remote<std::string>(app, std::move(work));
}

} // namespace

// The handlers pass their arguments on by value, so the coroutines own them. Those that list a
// registry leave it unnamed: the work uses the one on_remote hands it.
void register_remote_commands(CommandTable& table) {
    table.async(
        "make_dir_remote", {"parent", "name"},
        [](App& app, std::shared_ptr<Registry> /*reg*/, std::string parent, std::string name) -> Task<void> {
            return make_dir(app, std::move(parent), std::move(name));
        });
    table.async(
        "delete_remote_permanent", {"paths"},
        [](App& app, std::shared_ptr<Registry> /*reg*/, std::vector<std::string> paths) -> Task<void> {
            return delete_permanent(app, std::move(paths));
        });
    table.async("test_connection", {"id"},
                [](App& app, std::shared_ptr<Registry> /*reg*/, std::string id) -> Task<std::string> {
                    return test(app, std::move(id));
                });
    table.async("open_mount", {"id"}, [](App& app, std::string id) -> Task<std::string> {
        return open_mount(app, std::move(id));
    });
    // No mount is a successful answer with no value, so the page has to test for that rather than
    // for an error.
    table.sync("mount_status", {"id"},
               [](App& app, std::string id) -> Result<std::optional<std::string>> { return mount_status(app, id); });
}

} // namespace qv
