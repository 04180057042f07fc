// Loading, saving and finding saved connections.
#include "conn/store.hpp"

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/posix.hpp"

#include <algorithm>

namespace qv::conn {

// Loading parses the whole file into a list, finding searches a freshly loaded list, and saving
// writes a whole list back. Loading and saving both get their path here, so even a lookup creates
// a missing configuration folder.
Result<std::filesystem::path> connections_path(const std::filesystem::path& config_dir) {
    TRY(folders::make_private_dirs(config_dir));
    return config_dir / "connections.json";
}

Result<Connections> load_connections(const std::filesystem::path& config_dir) {
    auto path = TRY(connections_path(config_dir)).string();
    if (!posix::stat(path, posix::Follow::Yes))
        return Connections{};
    auto text = TRY(in_context(posix::read_file(path), path));
    // Tested before parsing, so bytes that are not text are refused with the path alone, without a
    // position.
    if (!is_valid_utf8(text))
        return fail(path + ": stream did not contain valid UTF-8");
    auto list = parse_connections(text);
    // The parser knows only the text, so the path is put before its message here.
    if (!list)
        return fail(path + ": " + list.error());
    return std::move(*list);
}

Result<void> save_connections(const std::filesystem::path& config_dir, const Connections& list) {
    auto path = TRY(connections_path(config_dir));
    return write_file_atomically(path, file_json(list), 0600);
}

std::expected<Connections, std::string> parse_connections(std::string_view text) {
    auto list = qv::json::read<Connections>(text);
    if (!list)
        return std::unexpected(list.error().located());
    return std::move(*list);
}

Result<Connection> find_connection(const std::filesystem::path& config_dir, std::string_view id) {
    auto list = TRY(load_connections(config_dir));
    auto found = std::ranges::find(list, id, &Connection::id);
    if (found == list.end())
        return fail("No connection named " + std::string(id));
    // Returned as a copy, because the list it was found in ends with this call.
    return *found;
}

} // namespace qv::conn

