// The file-system calls the whole program makes, each wrapped once: errno becomes an Error, handles close.
#pragma once

#include "base/error.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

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

// An open folder being enumerated; owns the descriptor it was made from.
class Dir {
  public:
    Dir() = default;
    // Takes over `fd`: the folder stream closes it from then on, or this does when it fails.
    static Result<Dir> open(Fd fd);
    Dir(Dir&& other) noexcept
        : m_dir(std::exchange(other.m_dir, nullptr)), m_error(std::exchange(other.m_error, 0)) {}
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir();

    explicit operator bool() const { return m_dir != nullptr; }
    int fd() const;
    // The next entry other than "." and "..", or null at the end. A read error ends the
    // enumeration too; `status` tells the two apart.
    const dirent* next();
    // Back to the first entry.
    void rewind();
    // The error that ended the enumeration early, if one did.
    Result<void> status() const;

  private:
    explicit Dir(DIR* dir) : m_dir(dir) {}
    DIR* m_dir = nullptr;
    int m_error = 0;
};

enum class Follow { Yes, No };

// Every wrapper answers the bare system error text ("<message> (os error N)"); callers put the
// path in front where their message wants it. A path with an embedded NUL is refused as
// EINVAL before it reaches the system, so no shorter path is ever acted on.
Result<struct stat> stat(const std::string& path, Follow follow);
Result<struct stat> stat_at(int dir_fd, const std::string& name, Follow follow);
// The same for a name as a folder listing gives it, which cannot hold a NUL.
Result<struct stat> stat_at(int dir_fd, const char* name, Follow follow);
Result<struct stat> stat_fd(int fd);
// Whether the item is the root of a mount (a whole drive here); links are not followed.
Result<bool> is_mount_root(const std::string& path);
Result<bool> is_mount_root_fd(int fd);
// The last change in whole milliseconds since 1970, truncated; 0 for anything earlier.
std::uint64_t mtime_ms(const struct stat& info);
// The figures of the volume that holds `path`; interrupted calls are repeated.
Result<struct statvfs> statvfs(const std::string& path);
// The type and figures of the file system of an open item; interrupted calls are repeated.
Result<struct statfs> statfs_fd(int fd);

Result<Fd> open(const std::string& path, int flags, mode_t mode = 0);
Result<Fd> open_at(int dir_fd, const std::string& name, int flags, mode_t mode = 0);
// The same for a name as a folder listing gives it, which cannot hold a NUL. Every open is
// close-on-exec, and one interrupted by a signal is repeated.
Result<Fd> open_at(int dir_fd, const char* name, int flags, mode_t mode = 0);
Result<void> make_dir(const std::string& path, mode_t mode);
Result<void> unlink_at(int dir_fd, const std::string& name, int flags);
Result<void> unlink(const std::string& path);
// Renames without ever replacing what is at `to`: EEXIST when something is there.
Result<void> rename_noreplace(const std::string& from, const std::string& to);
// The same for an item named in the folder open at `from_dir` (AT_FDCWD: a whole path).
Result<void> rename_at_noreplace(int from_dir, const std::string& from, const std::string& to);
Result<void> rename_at_replace(int from_dir, const std::string& from, const std::string& to);
// Renames over a file or link at `to` in one step: nobody ever sees `to` missing or half written.
Result<void> rename_replace(const std::string& from, const std::string& to);
// A second name for the file at `from`; never replaces what is at `to` (EEXIST). Links are not
// followed.
Result<void> link(const std::string& from, const std::string& to);
// Writes what is cached of an open file to its disk.
Result<void> sync(int fd);
// The same for a folder's entries, so a name just made or renamed in it survives a power cut. A file
// system that cannot flush a folder (EINVAL) counts as done: the name is in place either way.
Result<void> sync_folder(const std::string& path);
// Gives an open file the access and modification times `info` holds.
Result<void> set_times(int fd, const struct stat& info);
Result<std::string> real_path(const std::string& path);
Result<std::string> read_link(const std::string& path);
Result<std::string> current_dir();

// The names in the folder open at `dir_fd`, without "." and "..", read from its start.
Result<std::vector<std::string>> list_names(int dir_fd);
// The names in the folder at `path`, never reached through a link in its last place. The folder is
// closed again before this returns: a walk down a deep tree holds no descriptor per level.
Result<std::vector<std::string>> list_folder(const std::string& path);

// One read; 0 at the end.
Result<std::size_t> read(int fd, std::span<std::byte> buffer);
// Reads at `offset` until the buffer is full or the file ends; answers how much was read. Nothing
// lies at or past the largest position a file can have, so the read stops there.
Result<std::size_t> read_full_at(int fd, std::span<std::byte> buffer, std::uint64_t offset);
// Copies up to `count` bytes of `from` at `offset` to the current position of `to` inside the kernel;
// answers how many (0 at the end of `from`).
Result<std::size_t> copy_file_range(int from, std::uint64_t offset, int to, std::size_t count);
// The whole content of a small file such as /proc/self/mountinfo; opening it never waits.
Result<std::string> read_file(const std::string& path);
Result<void> write_all(int fd, std::span<const std::byte> data);
// A read-only view of a whole open file, unmapped when it goes.
class Mapping {
  public:
    static Result<Mapping> of(int fd, std::size_t size);
    Mapping(Mapping&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping();

    std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(m_data), m_size}; }

  private:
    Mapping(void* data, std::size_t size) : m_data(data), m_size(size) {}
    void* m_data;
    std::size_t m_size;
};

// Closes now and answers what the close reports: some file systems report a failed write only here.
Result<void> close(Fd fd);

// Fills the buffer from the system's random generator; waits only until it is first seeded.
Result<void> random_bytes(std::span<std::byte> buffer);
// `bytes` random bytes as lowercase hexadecimal, for names no one can guess.
Result<std::string> random_hex(std::size_t bytes);

// The home folder the password database gives the user running the program.
Result<std::string> account_home();

// Ends both directions of a connected socket, so that a read blocked on it returns at once.
Result<void> shutdown_socket(int fd);
// A new socket, closed on exec.
Result<Fd> socket(int family, int type, int protocol);

// The next entries of the folder open at `fd`, as many as fit, in the system's own record layout
// (`dirent64`, each `d_reclen` bytes long, "." and ".." included); 0 at the end. Interrupted calls are
// repeated.
Result<std::size_t> read_dir_entries(int fd, std::span<std::byte> buffer);

// Asks for large pages under a big buffer about to be written, so filling it faults in far fewer
// pages; a system that offers none changes nothing.
void advise_large_pages(void* data, std::size_t size);

// The heap: at most `count` allocation arenas for the whole process (call before threads start),
// and free pages handed back to the system.
void limit_heap_arenas(int count);
void trim_heap();

} // namespace qv::posix
