// Preview reads: a window of at most 2 MiB from a file or an archive member.
#pragma once

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/paths.hpp"

#include <cstdint>
#include <string_view>

namespace qv::storage {
class Storage;
}

namespace qv::fs {

// The most one read answers, whatever length it asks for.
inline constexpr std::uint64_t kSliceCap = 2 * 1024 * 1024;

// The bytes from `offset` up to `offset` + min(`len`, 2 MiB), clipped at the end of the file; empty at
// or past the end. Only regular files are read: a folder, pipe, socket or device is refused without
// being read, so a preview can neither hang nor stream forever. An archive member is decompressed
// from its start and the bytes before `offset` dropped.
Result<Bytes> read_slice(std::string_view path, std::uint64_t offset, std::uint64_t len);

// The same window of a place in a storage already at hand (a connection's).
Result<Bytes> read_slice_in(storage::Storage& storage, const Place& place, std::uint64_t offset,
                            std::uint64_t len);

} // namespace qv::fs
