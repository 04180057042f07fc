// Reading a window of a local file for the viewer.
#include "fs/read_slice.hpp"

#include "fs/path_kind.hpp"
#include "fs/sys.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>

namespace qv::fs {

static Result<void> require_regular(const sys::Stat& st, std::string_view path) {
    if (S_ISREG(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode))
        return fail(Error::from_errno(EISDIR, path));
    return fail(std::string(path) + ": not a regular file");
}

// Fills `buffer` from `offset` until it is full or the file ends.
static Result<std::size_t> fill(int fd, Bytes& buffer, std::uint64_t offset) {
    static constexpr auto kLastPosition = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // Saturating: nothing lies at or past the largest position a file can have, and the system
        // refuses a read whose end would pass it.
        if (offset >= kLastPosition - filled)
            break;
        std::uint64_t position = offset + filled;
        auto wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer.size() - filled, kLastPosition - position));
        auto n = TRY(sys::pread(fd, buffer.data() + filled, wanted, position));
        if (n == 0)
            break;
        filled += n;
    }
    return filled;
}

Result<Bytes> read_slice_local(std::string_view path, std::uint64_t offset, std::uint64_t len) {
    TRY(check_local_path(path));
    std::string file(path);
    // Checked before opening: opening some devices has effects of its own.
    auto before = TRY(sys::in_context(sys::stat(file), path));
    TRY(require_regular(before, path));
    auto fd = TRY(sys::in_context(sys::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), path));
    // And again on what was opened, in case the path was swapped in between.
    auto opened = TRY(sys::in_context(sys::fstat(fd.get()), path));
    TRY(require_regular(opened, path));

    Bytes buffer(static_cast<std::size_t>(std::min(len, kSliceCap)));
    auto filled = TRY(fill(fd.get(), buffer, offset));
    buffer.resize(filled);
    return buffer;
}

} // namespace qv::fs
