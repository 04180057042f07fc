// Looking at a download on the disk: what identifies the file, and whether it really lies in a folder.
#pragma once

#include "rescue/state.hpp"

#include <optional>
#include <string>

namespace qv {

// The identity of the file at `path` (links followed), or none when it cannot be looked at.
std::optional<FileIdentity> file_identity(const std::string& path);
// The same for the file itself when it is a regular file; none for a link or anything else.
std::optional<FileIdentity> regular_file_identity(const std::string& path);

// Whether the file at `path` lies in `folder` or a folder below it, decided on the folders themselves:
// the one holding the file is opened without following a link and climbed up by "..", and each is
// compared with `folder` by device and inode. A link on the way in never counts as inside.
// NOTE: looks at the disk.
bool lies_in_folder(const std::string& path, const std::string& folder);

} // namespace qv
