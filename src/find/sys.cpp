// The system calls of the search walk; errno becomes an Error here and nowhere else.
#include "find/sys.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qv::find::sys {

// Wraps the system calls so that a failure comes back as an Error made from errno straight after
// the call. Fd owns one descriptor, with -1 for none, and a move leaves -1 behind so that the
// number is closed once. Assignment closes the descriptor held before, and the self-check keeps it
// from closing the one it is about to take.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void CloseDir::operator()(DIR* dir) const {
    ::closedir(dir);
}

Result<Fd> open_at(int dir_fd, const char* name, int flags) {
    int fd = ::openat(dir_fd, name, flags | O_CLOEXEC);
    if (fd < 0)
        return fail(Error::from_errno(errno, "openat"));
    return Fd(fd);
}

Result<DirStream> open_dir_stream(Fd fd) {
    DIR* dir = ::fdopendir(fd.get());
    if (!dir)
        return fail(Error::from_errno(errno, "fdopendir"));
    // Ownership is given up only once fdopendir has succeeded. On the failure path above, `fd`
    // still closes the descriptor as it goes out of scope.
    fd.release();
    return DirStream(dir);
}

const dirent* read_dir(DIR* dir) {
    return ::readdir(dir);
}

Result<struct stat> stat_at(int dir_fd, const char* name, int flags) {
    struct stat out {};
    if (::fstatat(dir_fd, name, &out, flags) != 0)
        return fail(Error::from_errno(errno, "fstatat"));
    return out;
}

Result<struct stat> stat_fd(int fd) {
    struct stat out {};
    if (::fstat(fd, &out) != 0)
        return fail(Error::from_errno(errno, "fstat"));
    return out;
}

Result<std::size_t> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail(Error::from_errno(errno, "read"));
    }
}

} // namespace qv::find::sys
