// The file-system calls the item commands, deletes and copies make, each wrapped once.
#pragma once

#include "platform/error.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qv::posix {

// An owned file descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor to a new owner, which closes it.
    int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd = -1;
};

enum class Follow { Yes, No };

// Every wrapper answers the bare system error text ("<message> (os error N)"); callers put the
// path in front where their message wants it. A path with an embedded NUL is refused as
// EINVAL before it reaches the system, so no shorter path is ever acted on.
Result<struct stat> stat(const std::string& path, Follow follow);
Result<struct stat> stat_at(int dir_fd, const std::string& name, Follow follow);
Result<struct stat> stat_fd(int fd);
// Whether the item is the root of a mount (a whole drive here); links are not followed.
Result<bool> is_mount_root(const std::string& path);
Result<bool> is_mount_root_fd(int fd);

Result<Fd> open(const std::string& path, int flags, mode_t mode = 0);
Result<Fd> open_at(int dir_fd, const std::string& name, int flags, mode_t mode = 0);
Result<void> make_dir(const std::string& path, mode_t mode);
Result<void> unlink_at(int dir_fd, const std::string& name, int flags);
Result<void> unlink(const std::string& path);
// Renames without ever replacing what is at `to`: EEXIST when something is there.
Result<void> rename_noreplace(const std::string& from, const std::string& to);
// Renames over a file or link at `to` in one step: nobody ever sees `to` missing or half written.
Result<void> rename_replace(const std::string& from, const std::string& to);
Result<std::string> real_path(const std::string& path);
Result<std::string> current_dir();

// The names in the folder open at `dir_fd`, without "." and "..", read from its start.
Result<std::vector<std::string>> list_names(int dir_fd);

// One read; 0 at the end.
Result<std::size_t> read(int fd, std::span<std::byte> buffer);
// Reads at `offset` until the buffer is full or the file ends; answers how much was read.
Result<std::size_t> read_full_at(int fd, std::span<std::byte> buffer, std::uint64_t offset);
Result<void> write_all(int fd, std::span<const std::byte> data);
// Closes now and answers what the close reports: some file systems report a failed write only here.
Result<void> close(Fd fd);

} // namespace qv::posix
