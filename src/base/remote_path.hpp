// The "qv://<connection id>/<path inside>" grammar and the text operations on located paths.
#pragma once

#include "base/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A remote path split into its two pieces. `inner` is everything after the first "/" that
// follows the id, unchanged: it may be empty, begin with "/", hold empty pieces and end in "/".
struct RemotePath {
    std::string id;
    std::string inner;
    bool operator==(const RemotePath&) const = default;
};

// Begins with the five bytes "qv://", letter case counting.
bool is_remote_path(std::string_view text);

// None for a text that is no remote path; "Malformed remote path" for one whose inner path holds a
// ".." piece, which could otherwise climb above the connection's top on servers that resolve it.
std::optional<Result<RemotePath>> parse_remote_path(std::string_view text);

// "qv://" + id + "/" + inner without its leading "/"s.
std::string remote_path(std::string_view id, std::string_view inner);

// The remote path of the parent folder, always ending in "/"; none at a connection's top or for a
// text that does not parse.
std::optional<std::string> remote_parent(std::string_view text);

// True when the inner path names the connection's top: every piece empty or ".".
bool names_connection_top(std::string_view inner);

// The path handed to an SFTP session: root and inner joined by one "/", or "." (the login folder)
// when both are empty. A root made only of "/" is the server's top: "/" and the inner path.
std::string remote_full_path(std::string_view root, std::string_view inner);

// The server's path of an item as a person is shown it: `remote_full_path` with its empty and "."
// pieces taken out, starting with "/" where it is absolute and with "./" (or ".") where it lies in
// the login folder.
std::string server_path_text(std::string_view root, std::string_view inner);

// A child of a path inside a connection: the name alone at the top, else path + "/" + name. The
// name is used as received.
std::string remote_join(std::string_view path, std::string_view name);
// The last name of a path inside a connection, trailing "/"s ignored; empty at the top.
std::string remote_file_name(std::string_view path);

// A child of a local path. Only ever appends: a name that is itself absolute stays inside the path.
std::string local_join(std::string_view path, std::string_view name);
// The last name of a local path, trailing "/" and "." pieces ignored; empty for "/" or a path
// ending in "..".
std::string local_file_name(std::string_view path);

} // namespace qv
