// Reading an archive file at absolute positions, so one open file serves any number of readers.
#include "archive/source.hpp"

#include "archive/errors.hpp"
#include "platform/posix.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qv::archive {

namespace {

// Serves positioned reads from an open regular file or from a byte vector behind one interface.
// Each read brings its own offset and changes no member, so several readers can share one source.
// file_source checks the file before building a source, and the size found then is the one
// reported later.
class FileSource final : public Source {
  public:
    FileSource(posix::Fd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) const override {
        auto filled = posix::read_full_at(m_fd.get(), out, offset);
        if (!filled)
            return fail(detail::io_error(filled.error()));
        return *filled;
    }
    std::uint64_t size() const override { return m_size; }

  private:
    posix::Fd m_fd;
    std::uint64_t m_size;
};

class MemorySource final : public Source {
  public:
    explicit MemorySource(std::vector<std::byte> bytes) : m_bytes(std::move(bytes)) {}

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) const override {
        // Comes first so that the subtraction below cannot wrap. With 10 bytes held, offset 8 and
        // room for 4, the count is 2.
        if (offset >= m_bytes.size())
            return std::size_t{0};
        std::size_t count = std::min<std::uint64_t>(out.size(), m_bytes.size() - offset);
        // An empty `out` may have a null pointer, which memcpy must not get even for zero bytes.
        if (count == 0)
            return count;
        std::memcpy(out.data(), m_bytes.data() + offset, count);
        return count;
    }
    std::uint64_t size() const override { return m_bytes.size(); }

  private:
    std::vector<std::byte> m_bytes;
};

} // namespace

Result<std::shared_ptr<const Source>> file_source(const std::string& path) {
    // A relative path would depend on the process's working folder.
    if (!path.starts_with('/'))
        return fail(Error::from_errno(ENOENT, path));
    // NOTE: O_NONBLOCK so that a FIFO named like an archive cannot hold the caller.
    auto fd = posix::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd)
        return fail(fd.error().with_context(path));
    // Asks the open descriptor rather than the path, so the checks apply to the very file that
    // will be read.
    auto info = posix::stat_fd(fd->get());
    if (!info)
        return fail(info.error().with_context(path));
    // A folder can be opened read-only, so the open above does not rule it out.
    if (S_ISDIR(info->st_mode))
        return fail(Error::from_errno(EISDIR, path));
    if (!S_ISREG(info->st_mode))
        return fail(path + ": not a regular file");
    return std::make_shared<FileSource>(std::move(*fd), static_cast<std::uint64_t>(info->st_size));
}

std::shared_ptr<const Source> memory_source(std::vector<std::byte> bytes) {
    return std::make_shared<MemorySource>(std::move(bytes));
}

} // namespace qv::archive
