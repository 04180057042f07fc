// Local item commands: new folder, rename and the trash, with the guards they share.
#pragma once

#include "base/error.hpp"

#include <string>
#include <vector>

namespace qv::fs {

// Refuses the whole call when any path is a "qv://" path: "That operation is local-only for now".
Result<void> require_local(const std::vector<std::string>& paths);

// How a relative path fares under the whole-drive guard.
enum class RelativePaths { Allowed, WholeDrive };

// Refuses, path by path, "drives://", a path without a parent folder (empty or "/") and a mount
// point: "<path> is a whole drive". A path holding a NUL is refused as "<path>: <system error text>".
Result<void> refuse_whole_drives(const std::vector<std::string>& paths, RelativePaths relative);

Result<void> make_dir(const std::string& parent, const std::string& name);
// Never replaces an item that is at the new name, even one that appears meanwhile.
Result<void> rename_path(const std::string& path, const std::string& new_name);
// The files a list of item paths names, for commands that act on whole items: remote paths, whole
// drives, and relative or empty paths refused.
Result<std::vector<std::string>> local_item_files(const std::vector<std::string>& paths);
Result<void> delete_to_trash(const std::vector<std::string>& paths);

} // namespace qv::fs
