// The saved connections' commands: list, save, delete, reorder, and whether a secret is stored.
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "conn/connection.hpp"
#include "conn/secrets.hpp"
#include "conn/store.hpp"

#include <algorithm>

namespace qv {

namespace binding {

// The `connection` argument, by the record's own rules (object or array form).
template <>
struct Reader<conn::Connection> {
    static std::expected<conn::Connection, std::string> read(const json::value& value) {
        return conn::read_connection(value);
    }
};

} // namespace binding

namespace {

// The commands that read or write the saved list get their folder here, so a missing one gives
// them all the same "config dir: " text.
Result<std::filesystem::path> config_folder(App& app) {
    auto dir = app.config_dir();
    if (!dir)
        return fail("config dir: " + dir.error().message());
    return *dir;
}

// Order matters: both checks come before the list is loaded, the list is saved before the secret
// is stored, and the answer is the id the record was filed under. A failed save therefore leaves
// the stored secret and the cached back-end as they were.
Result<std::string> save_connection(App& app, Registry& registry, conn::Connection record,
                                    std::optional<std::string> secret) {
    // NOTE: the page's copy of a secret is wiped whichever way the command ends.
    struct Wiper {
        // A reference to the parameter itself, so the destructor wipes the string this function
        // owns, on an early return from TRY as well as at the end.
        std::optional<std::string>& secret;
        ~Wiper() {
            if (secret)
                conn::wipe(*secret);
        }
    } wiper{secret};
    if (conn::is_blank_name(record.name))
        return fail("Give the connection a name");
    if (conn::holds_user_info(record.endpoint))
        return fail("The endpoint must not hold a user name or password: put them in their own fields");
    auto dir = TRY(config_folder(app));
    auto list = TRY(conn::load_connections(dir));
    // The record is moved from here, so its id must be taken from the answer, not read back from
    // `record`. The list is changed in memory only until save_connections runs.
    auto placed = conn::place_record(list, std::move(record));
    if (!placed)
        return fail(placed.error());
    const std::string& id = *placed;
    TRY(conn::save_connections(dir, list));
    // NOTE: the record changed even when its secret could not be stored, so its cached back-end
    // goes in either case.
    registry.drop(id);
    // No secret in the call means the stored one stays; a secret that is present replaces it, even
    // when it is an empty string.
    if (secret)
        TRY(conn::set_secret(id, *secret));
    return id;
}

// The shortened list is saved first: if that fails, the secret and the cached back-end are still
// there for the record that remains. An id that matches nothing erases nothing and still succeeds.
Result<void> delete_connection(App& app, Registry& registry, const std::string& id) {
    auto dir = TRY(config_folder(app));
    auto list = TRY(conn::load_connections(dir));
    std::erase_if(list, [&](const conn::Connection& record) { return record.id == id; });
    TRY(conn::save_connections(dir, list));
    conn::delete_secret(id);
    registry.drop(id);
    return {};
}

// The list is read afresh, so the page sends only ids and never overwrites the records' other
// fields.
Result<void> reorder_connections(App& app, const std::vector<std::string>& ids) {
    auto dir = TRY(config_folder(app));
    auto list = TRY(conn::load_connections(dir));
    return conn::save_connections(dir, conn::reordered(list, ids));
}

} // namespace

void register_connection_commands(CommandTable& table) {
    table.sync("list_connections", {}, [](App& app) -> Result<conn::Connections> {
        return conn::load_connections(TRY(config_folder(app)));
    });
    table.sync("connection_has_secret", {"id"},
               [](std::string id) -> Result<bool> { return conn::has_secret(id); });
    table.sync("save_connection", {"connection", "secret"},
               [](App& app, std::shared_ptr<Registry> registry, conn::Connection record,
                  std::optional<std::string> secret) -> Result<std::string> {
                   return save_connection(app, *registry, std::move(record), std::move(secret));
               });
    table.sync("delete_connection", {"id"},
               [](App& app, std::shared_ptr<Registry> registry, std::string id) -> Result<void> {
                   return delete_connection(app, *registry, id);
               });
    table.sync("reorder_connections", {"ids"}, [](App& app, std::vector<std::string> ids) -> Result<void> {
        return reorder_connections(app, ids);
    });
}

} // namespace qv
