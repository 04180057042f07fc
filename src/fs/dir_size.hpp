// Folder sizes: how many files a folder tree holds and how many bytes they take.
#pragma once

#include "base/error.hpp"
#include "base/paths.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string_view>

namespace qv::storage {
class Storage;
}

namespace qv::fs {

struct DirSize {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};
BOOST_DESCRIBE_STRUCT(DirSize, (), (files, bytes))

// Counts the regular files below the place and their sizes, at any depth. Links are neither counted
// nor followed, ".DS_Store" items are left out, pseudo file systems (proc, sysfs and the like) are not
// entered, and whatever cannot be read is skipped. A file counts as itself; a missing or relative
// path, the drive list and the photos folder count nothing. Only an archive that cannot be read and a
// connection fail.
Result<DirSize> dir_size(std::string_view path);

// Every file below a folder of a connection, at any depth; a failure of its walk is the answer.
Result<DirSize> dir_size_in(storage::Storage& storage, const Place& folder);

} // namespace qv::fs
