// The file module: path kinds, folder listings, the drive list, folder sizes and preview reads.
#pragma once

#include "fs/archive_dir.hpp"
#include "fs/dir_size.hpp"
#include "fs/drives.hpp"
#include "fs/listing.hpp"
#include "fs/path_kind.hpp"
#include "fs/read_slice.hpp"
