// The file module's system call wrappers.
#include "fs/sys.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace qv::sys {

// Calls `call` again while it is interrupted by a signal.
template <class F> static auto retry(F call) {
    auto result = call();
    // errno is looked at only after -1, since a successful call may leave an old value in it.
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

// Has to run directly after the failed call, because another library call in between may overwrite
// errno.
static std::unexpected<Error> last_error() {
    return std::unexpected(Error::from_errno(errno));
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test, moving a handle onto itself would close the descriptor it should keep.
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void Fd::reset() {
    // Not retried on EINTR: Linux has already freed the number by then, and a second close could
    // hit a descriptor another thread has just opened.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result<Dir> Dir::open(Fd fd) {
    DIR* dir = ::fdopendir(fd.get());
    if (!dir)
        return last_error();
    // On success the stream owns the descriptor, so `fd` must let go or it would be closed twice.
    // On failure `fd` still owns it and closes it on return.
    fd.release();
    return Dir(dir);
}

Dir::~Dir() {
    if (m_dir)
        ::closedir(m_dir);
}

int Dir::fd() const {
    return ::dirfd(m_dir);
}

// The entry belongs to the stream and may be overwritten by the next call, so callers copy what
// they want to keep.
const ::dirent* Dir::next() {
    while (const ::dirent* entry = ::readdir(m_dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            return entry;
    }
    return nullptr;
}

Result<Fd> open(const std::string& path, int flags) {
    // No mode is passed on, so `flags` must not include O_CREAT.
    int fd = retry([&] { return ::open(path.c_str(), flags); });
    if (fd < 0)
        return last_error();
    return Fd(fd);
}

Result<Stat> stat(const std::string& path) {
    Stat st;
    if (::stat(path.c_str(), &st) != 0)
        return last_error();
    return st;
}

Result<Stat> lstat(const std::string& path) {
    Stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return last_error();
    return st;
}

Result<Stat> fstat(int fd) {
    Stat st;
    if (::fstat(fd, &st) != 0)
        return last_error();
    return st;
}

Result<Stat> fstatat(int dir_fd, const char* name, int flags) {
    Stat st;
    if (::fstatat(dir_fd, name, &st, flags) != 0)
        return last_error();
    return st;
}

Result<VfsStat> statvfs(const std::string& path) {
    VfsStat st;
    if (retry([&] { return ::statvfs(path.c_str(), &st); }) != 0)
        return last_error();
    return st;
}

Result<FsStat> fstatfs(int fd) {
    FsStat st;
    if (retry([&] { return ::fstatfs(fd, &st); }) != 0)
        return last_error();
    return st;
}

Result<std::string> realpath(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, hence the `free` deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return last_error();
    return std::string(resolved.get());
}

Result<std::string> readlink(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return last_error();
        // readlink cuts a long target silently and adds no NUL, so only a count below the buffer
        // size proves the target is whole. Exactly 256 bytes leads to another try with 512.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

Result<std::size_t> pread(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return std::unexpected(Error::from_errno(EINVAL));
    // May return fewer bytes than asked for; only interruptions are retried, not short reads.
    ssize_t n = retry([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
    if (n < 0)
        return last_error();
    return static_cast<std::size_t>(n);
}

Result<std::string> read_file(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer.
    Fd fd = TRY(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    std::string content;
    char chunk[16384];
    for (;;) {
        // Reads until 0 bytes come back rather than trusting a size from stat, which is 0 for
        // files under /proc.
        ssize_t n = retry([&] { return ::read(fd.get(), chunk, sizeof chunk); });
        if (n < 0)
            return last_error();
        if (n == 0)
            return content;
        content.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace qv::sys
