// Reading a window of a file for the viewer, through the storage that holds it.
#include "fs/read_slice.hpp"

#include "base/paths.hpp"
#include "storage/storage.hpp"

#include <algorithm>
#include <cerrno>
#include <span>

namespace qv::fs {

Result<Bytes> read_slice(std::string_view path, std::uint64_t offset, std::uint64_t len) {
    PlaceKind kind = place_kind(path);
    // Neither holds files of its own to read.
    if (kind == PlaceKind::Drives || kind == PlaceKind::Photos)
        return fail(Error::from_errno(ENOENT, path));
    auto place = TRY(parse_place(path));
    auto storage = TRY(storage::storage_for(place));
    return read_slice_in(*storage, place, offset, len);
}

Result<Bytes> read_slice_in(storage::Storage& storage, const Place& place, std::uint64_t offset,
                            std::uint64_t len) {
    auto reader = TRY(storage.open_read(place));
    Bytes buffer(static_cast<std::size_t>(std::min(len, kSliceCap)));
    if (buffer.empty())
        return buffer;
    auto filled = TRY(reader->read_at(offset, std::as_writable_bytes(std::span(buffer))));
    buffer.resize(filled);
    return buffer;
}

} // namespace qv::fs
