// Writing a temporary sibling, flushing it and renaming it into place.
#include "platform/atomic_file.hpp"

#include "platform/posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace qv {

namespace {

Result<void> flush_folder(const std::filesystem::path& folder) {
    return in_context(posix::sync_folder(folder.string()), folder.string());
}

} // namespace

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target, mode_t mode) {
    auto name = target.filename().string();
    if (name.empty() || name == "." || name == "..")
        return fail(Error::from_errno(EISDIR, target.string()));
    auto pattern = (target.parent_path() / ("." + name + ".qv-XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(Error::from_errno(errno, target.parent_path().string()));
    AtomicFile file(target, std::move(pattern), fd);
    if (::fchmod(fd, mode) != 0)
        return fail(Error::from_errno(errno, target.string()));
    return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temporary(std::move(other.m_temporary)),
      m_fd(std::exchange(other.m_fd, -1)) {}

AtomicFile::~AtomicFile() { abort(); }

void AtomicFile::abort() {
    if (m_fd < 0)
        return;
    ::close(std::exchange(m_fd, -1));
    ::unlink(m_temporary.c_str());
}

Result<void> AtomicFile::write(std::span<const std::byte> data) {
    return in_context(posix::write_all(m_fd, data), m_target.string());
}

Result<void> AtomicFile::commit(Replace replace) {
    auto target = m_target.string();
    if (auto synced = posix::sync(m_fd); !synced) {
        abort();
        return fail(synced.error().with_context(target));
    }
    if (auto closed = posix::close(posix::Fd(std::exchange(m_fd, -1))); !closed) {
        ::unlink(m_temporary.c_str());
        return fail(closed.error().with_context(target));
    }
    auto renamed = replace == Replace::Yes ? posix::rename_replace(m_temporary, target)
                                           : posix::rename_noreplace(m_temporary, target);
    if (!renamed) {
        ::unlink(m_temporary.c_str());
        return fail(renamed.error().with_context(target));
    }
    return flush_folder(m_target.parent_path());
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    auto file = TRY(AtomicFile::create(path, mode));
    TRY(file.write(std::as_bytes(std::span(data.data(), data.size()))));
    return file.commit(Replace::Yes);
}

} // namespace qv
