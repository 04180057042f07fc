// The saved connections in `connections.json`, read anew on every use; no copy stays in memory.
#pragma once

#include "base/error.hpp"
#include "conn/connection.hpp"

#include <filesystem>
#include <string_view>

namespace qv::conn {

// The file's path inside the configuration folder; creates the folder (0700) when missing.
Result<std::filesystem::path> connections_path(const std::filesystem::path& config_dir);
// The saved list; empty when the file does not exist. A faulty file is
// "<path>: <message> at line L column C", and stays faulty until the user mends or removes it.
Result<Connections> load_connections(const std::filesystem::path& config_dir);
// Replaces the whole file in one step (mode 0600): a crash leaves the old list or the new one.
Result<void> save_connections(const std::filesystem::path& config_dir, const Connections& list);
// The first saved connection with exactly this id, or "No connection named <id>".
Result<Connection> find_connection(const std::filesystem::path& config_dir, std::string_view id);

// The list in a file's text, or the reader's refusal with its position.
std::expected<Connections, std::string> parse_connections(std::string_view text);

} // namespace qv::conn
