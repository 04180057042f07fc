// Reading a window of a local file for the viewer.
#include "fs/read_slice.hpp"

#include "fs/path_kind.hpp"
#include "platform/posix.hpp"

#include <algorithm>
#include <cerrno>
#include <span>

#include <fcntl.h>

namespace qv::fs {

static Result<void> require_regular(const struct stat& st, std::string_view path) {
    if (S_ISREG(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode))
        return fail(Error::from_errno(EISDIR, path));
    return fail(std::string(path) + ": not a regular file");
}

Result<Bytes> read_slice_local(std::string_view path, std::uint64_t offset, std::uint64_t len) {
    TRY(check_local_path(path));
    std::string file(path);
    // Checked before opening: opening some devices has effects of its own.
    auto before = TRY(in_context(posix::stat(file, posix::Follow::Yes), path));
    TRY(require_regular(before, path));
    auto fd = TRY(in_context(posix::open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY), path));
    // And again on what was opened, in case the path was swapped in between.
    auto opened = TRY(in_context(posix::stat_fd(fd.get()), path));
    TRY(require_regular(opened, path));

    Bytes buffer(static_cast<std::size_t>(std::min(len, kSliceCap)));
    auto filled = TRY(posix::read_full_at(fd.get(), std::as_writable_bytes(std::span(buffer)), offset));
    buffer.resize(filled);
    return buffer;
}

} // namespace qv::fs
