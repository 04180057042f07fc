// Folders inside zip archives: their listing, their size, and preview reads of their members.
#pragma once

#include "fs/dir_size.hpp"
#include "fs/listing.hpp"
#include "platform/shell.hpp"

#include <cstdint>
#include <string_view>

namespace qv::fs {

// The rows directly under the folder an archive path names: its sub-folders (stored or implied by
// deeper names) first, each once in bytewise order, then its files in archive order. `path` is
// "<archive>!" at the top, else "<archive>!/<inner>"; an inner path that matches nothing is an empty
// folder.
Result<Listing> list_archive_dir(std::string_view path);

// The file members below the folder, at any depth, and their uncompressed sizes.
Result<DirSize> dir_size_archive(std::string_view path);

// The window of the member's decompressed bytes from `offset`, at most 2 MiB; the member is read from
// its start and the bytes before `offset` are dropped.
Result<Bytes> read_slice_archive(std::string_view path, std::uint64_t offset, std::uint64_t len);

} // namespace qv::fs
