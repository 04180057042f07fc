// The system calls the file module makes, each wrapped once: errno becomes an Error, handles close.
#pragma once

#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace qv::sys {

using Stat = struct ::stat;
using VfsStat = struct ::statvfs;
using FsStat = struct ::statfs;

// An owned file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

  private:
    void reset();
    int m_fd = -1;
};

// An open folder being enumerated; owns the descriptor it was made from.
class Dir {
  public:
    static Result<Dir> open(Fd fd);
    Dir(Dir&& other) noexcept : m_dir(std::exchange(other.m_dir, nullptr)) {}
    Dir& operator=(Dir&&) = delete;
    Dir(const Dir&) = delete;
    ~Dir();

    int fd() const;
    // The next entry other than "." and "..", or null at the end. A read error ends the enumeration too.
    const ::dirent* next();

  private:
    explicit Dir(DIR* dir) : m_dir(dir) {}
    DIR* m_dir;
};

// Each failure carries only the system's text; callers put the path in front.
Result<Fd> open(const std::string& path, int flags);
Result<Stat> stat(const std::string& path);
Result<Stat> lstat(const std::string& path);
Result<Stat> fstat(int fd);
Result<Stat> fstatat(int dir_fd, const char* name, int flags);
Result<VfsStat> statvfs(const std::string& path);
Result<FsStat> fstatfs(int fd);
Result<std::string> realpath(const std::string& path);
Result<std::string> readlink(const std::string& path);
// Reads at an absolute position; 0 at the end of the file.
Result<std::size_t> pread(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// The whole content of a small file such as /proc/self/mountinfo.
Result<std::string> read_file(const std::string& path);

// The same result, its error with "<context>: " in front: the "<path>: <system error text>" form.
template <class T> Result<T> in_context(Result<T> result, std::string_view context) {
    if (!result)
        return std::unexpected(result.error().with_context(context));
    return result;
}

} // namespace qv::sys
