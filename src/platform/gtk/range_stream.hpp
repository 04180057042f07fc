// A stream of one byte range of an open file, read where the engine reads it (GIO's worker threads).
#pragma once

#include "platform/posix.hpp"

#include <cstdint>

typedef struct _GInputStream GInputStream;

namespace qv::gtk {

// Takes the descriptor; the stream ends after `length` bytes from `first`, or where the file ends.
GInputStream* range_stream_new(posix::Fd file, std::uint64_t first, std::uint64_t length);

} // namespace qv::gtk
