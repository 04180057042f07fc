// Folder sizes: how many files a folder tree holds and how many bytes they take.
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string_view>

namespace qv::fs {

struct DirSize {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};
BOOST_DESCRIBE_STRUCT(DirSize, (), (files, bytes))

// Walks a local tree and counts its regular files and their sizes. Links are neither counted nor
// followed, ".DS_Store" files are left out, pseudo file systems (proc, sysfs and the like) are not
// entered, and whatever cannot be read is skipped. A file counts as itself; a missing or relative path
// counts nothing. Never fails.
DirSize dir_size_local(std::string_view path);

} // namespace qv::fs
