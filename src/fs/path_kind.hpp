// What kind of place a path text names, and the checks a local path passes before it touches the disk.
#pragma once

#include "base/error.hpp"

#include <string_view>

namespace qv::fs {

enum class PathKind {
    Local,   // a folder or file on this computer
    Archive, // "<file>.zip!<inner>": something inside a zip archive
    Drives,  // "drives://": the list of mounted drives
    Photos,  // "photos://...": the rescued photos
    Remote,  // "qv://<id>/<path>": a place on a saved connection
};

// The kind as the folder listing tells kinds apart, testing in this order: "photos://" prefix,
// "qv://" prefix, exactly "drives://", an archive member path, anything else is local.
PathKind path_kind(std::string_view path);

// Begins with "qv://" (exact bytes). Such a path is never handed to the local file system.
bool is_remote_path(std::string_view path);

// The text before the first "!" is at least 4 bytes long and ends in ".zip" in any ASCII letter case.
// A path ending in ".zip" without a "!" is a plain file.
bool is_archive_path(std::string_view path);

// The failure of a kind whose branch this build does not have yet.
Error kind_not_available(PathKind kind);

// A local path is refused before it reaches the system when it holds a NUL (the system would read a
// shorter path) or is not absolute (it would depend on the process's working folder):
// "<path>: <system error text>", as the system would say for an invalid or a missing path.
Result<void> check_local_path(std::string_view path);

} // namespace qv::fs
