// The system calls of the search walk, each wrapped once, with owning handles for fds and folders.
#pragma once

#include "platform/error.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace qv::find::sys {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

struct CloseDir {
    void operator()(DIR* dir) const;
};
using DirStream = std::unique_ptr<DIR, CloseDir>;

Result<Fd> open_at(int dir_fd, const char* name, int flags);
// Takes over `fd`, which then belongs to the stream.
Result<DirStream> open_dir_stream(Fd fd);
// The next entry, or null at the end; a read error also ends the folder.
const dirent* read_dir(DIR* dir);
Result<struct stat> stat_at(int dir_fd, const char* name, int flags);
Result<struct stat> stat_fd(int fd);
// Reads what is there, up to the buffer's size; an interrupted read is repeated. 0 at the end.
Result<std::size_t> read_some(int fd, std::span<char> buffer);

} // namespace qv::find::sys
