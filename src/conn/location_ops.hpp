// What the folder commands and transfers do at a location of any kind: probes, the file walk,
// making and removing folders, deleting one file. Every call blocks: run them on the blocking pool.
#pragma once

#include "base/error.hpp"
#include "conn/backend.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::conn {

// Whether the location is a folder. Only "not found" answers false; any other failure is an error,
// so a delete never picks the wrong way to remove something it could not look at.
Result<bool> is_dir_at(const Location& location);
// The length of a file; nothing for a folder, a missing item or any failure.
std::optional<std::uint64_t> file_size_at(const Location& location);
// Whether anything is there; "not found" is false, other failures are errors.
Result<bool> location_exists(const Location& location);

struct WalkedFile {
    std::string path; // below the walked folder, "/" between names
    std::uint64_t size = 0;
};
// Every file below the folder, at any depth; folders themselves are not answered.
Result<std::vector<WalkedFile>> walk_files(const Location& folder);

// The folder and every missing folder above it; an existing folder is no failure.
Result<void> make_dir_at(const Location& folder);
// The folder with everything below it.
Result<void> remove_tree_at(const Location& folder);
// One file; never a folder, never recursive.
Result<void> delete_file(const Location& file);

} // namespace qv::conn
