// The records a folder listing answers, whatever kind of place it lists, and the extension rule.
#pragma once

#include "base/error.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::storage {

// One row of a listing.
struct ListEntry {
    std::string name;
    std::string ext; // lower-case extension of a file; empty for folders; the volume label of a drive
    bool is_dir = false;
    std::uint64_t size = 0;     // bytes; 0 for folders
    std::uint64_t mtime_ms = 0; // last change, ms since 1970; 0 when unknown or earlier
    bool hidden = false;
};
BOOST_DESCRIBE_STRUCT(ListEntry, (), (name, ext, is_dir, size, mtime_ms, hidden))

// A folder as a panel shows it. The rows come unsorted; the page sorts them.
struct Listing {
    std::string path;                  // the folder's own path, in the form the page uses from now on
    std::optional<std::string> parent; // one level up; null where there is none
    std::vector<ListEntry> entries;
    std::uint64_t walk_ms = 0;
    std::optional<std::uint64_t> free_bytes; // local folders only
    std::optional<std::uint64_t> total_bytes;
};
BOOST_DESCRIBE_STRUCT(Listing, (), (path, parent, entries, walk_ms, free_bytes, total_bytes))

// Free and total space of the volume that holds a path.
struct VolumeSpace {
    std::uint64_t free = 0;      // every free byte
    std::uint64_t available = 0; // the free bytes the calling user may use
    std::uint64_t total = 0;     // saturates at 2^64 - 1
    std::uint64_t cluster = 0;   // bytes per block
};

// The text after the last "." of the name, lower-cased by the Unicode rules; empty when there is no
// ".", when the only "." is the first character, or when the name ends in ".". The name is read as a
// Windows path, so the part after its last "\" or "/" counts.
std::string extension_of(std::string_view name);

} // namespace qv::storage
