// The file module: folder listings, folder sizes and preview reads of every kind of place.
#pragma once

#include "fs/dir_size.hpp"
#include "fs/listing.hpp"
#include "fs/read_slice.hpp"
