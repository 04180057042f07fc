// The file-system calls the whole program makes, each wrapped once.
#include "platform/posix.hpp"

#include "base/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace qv::posix {

// The descriptor held so far is closed before the new one is taken. The other object is left with
// -1, so one owner closes it; the self check keeps a self-move from closing the descriptor it
// should keep.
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

// Must follow the failed call directly, as any other call in between may overwrite errno.
static std::unexpected<Error> last_error() {
    return fail(Error::from_errno(errno));
}

// Calls `call` again while a signal interrupts it.
template <class F> static auto retry(F call) {
    auto result = call();
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

// Takes the descriptor over in either case: on failure `fd` closes it on return, after errno has
// been read.
Result<Dir> Dir::open(Fd fd) {
    DIR* dir = ::fdopendir(fd.get());
    if (!dir)
        return last_error();
    // The stream now owns the descriptor and closedir closes it; without the release it would be
    // closed twice.
    fd.release();
    return Dir(dir);
}

// The recorded read error moves along with the stream, so status() stays true for the new owner.
Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        if (m_dir)
            ::closedir(m_dir);
        m_dir = std::exchange(other.m_dir, nullptr);
        m_error = std::exchange(other.m_error, 0);
    }
    return *this;
}

Dir::~Dir() {
    if (m_dir)
        ::closedir(m_dir);
}

// Borrowed: the stream still owns it, so callers must not close it.
int Dir::fd() const {
    return ::dirfd(m_dir);
}

// Null means either the end or a failure; status() tells them apart. The entry belongs to the
// stream and may be overwritten by the next call, so keep a copy of its name.
const dirent* Dir::next() {
    for (;;) {
        // readdir answers null both at the end and on an error and sets errno only for the error,
        // so a leftover value would look like a failure.
        errno = 0;
        const dirent* entry = ::readdir(m_dir);
        if (!entry) {
            m_error = errno;
            return nullptr;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            return entry;
    }
}

void Dir::rewind() {
    ::rewinddir(m_dir);
    // A failure of the earlier pass must not be reported for the new one.
    m_error = 0;
}

// Meaningful once next() has answered null; before that it only says that no error has been seen
// so far.
Result<void> Dir::status() const {
    if (m_error != 0)
        return fail(Error::from_errno(m_error));
    return {};
}

// A std::string may hold a NUL but the system calls stop at it: "a\0b" would act on the file "a".
// The wrappers that take a std::string path refuse such names.
static bool has_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

static std::unexpected<Error> nul_refused() {
    return fail(Error::from_errno(EINVAL));
}

Result<struct stat> stat(const std::string& path, Follow follow) {
    return stat_at(AT_FDCWD, path, follow);
}

// Checks the name and hands it to the overload for C strings, which by their nature can't hold a
// NUL.
Result<struct stat> stat_at(int dir_fd, const std::string& name, Follow follow) {
    if (has_nul(name))
        return nul_refused();
    return stat_at(dir_fd, name.c_str(), follow);
}

Result<struct stat> stat_at(int dir_fd, const char* name, Follow follow) {
    struct stat info {};
    // With Follow::No a symbolic link is described itself, so a dangling one still succeeds.
    int flags = follow == Follow::No ? AT_SYMLINK_NOFOLLOW : 0;
    if (::fstatat(dir_fd, name, &info, flags) != 0)
        return last_error();
    return info;
}

Result<struct stat> stat_fd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return last_error();
    return info;
}

// Whole milliseconds since 1970, the rest cut off: 5 s and 250,900,000 ns give 5250. Times before
// 1970 give 0, as the result is unsigned.
std::uint64_t mtime_ms(const struct stat& info) {
    if (info.st_mtim.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

// Whether `self` sits on another device than its parent, or is its own parent ("/").
static bool differs_from_parent(const struct stat& self, const struct stat& parent) {
    // The inode numbers are compared only when the devices are equal, since they mean nothing
    // across devices.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// NOTE: kernels before 5.8 do not report mount roots; there the device comparison decides,
// which misses bind mounts of the same device.
static std::optional<bool> reported_mount_root(int dir_fd, const char* name, int flags) {
    struct statx info {};
    // Nothing is answered on failure too, so the caller falls back to comparing devices.
    // AT_NO_AUTOMOUNT keeps the question itself from mounting anything.
    if (::statx(dir_fd, name, flags | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0)
        return std::nullopt;
    // The mask says which attributes the kernel knows about; without its bit, a 0 in the
    // attributes would be no answer rather than "no".
    if (!(info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return std::nullopt;
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// A symbolic link to a mount root answers false, because the link itself is looked at and is no
// directory.
Result<bool> is_mount_root(const std::string& path) {
    if (has_nul(path))
        return nul_refused();
    auto self = TRY(stat(path, Follow::No));
    if (!S_ISDIR(self.st_mode))
        return false;
    if (auto reported = reported_mount_root(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW))
        return *reported;
    // Reached only for a real directory, so "/.." leads to its parent and not to that of a link's
    // target.
    auto parent = TRY(stat(path + "/..", Follow::Yes));
    return differs_from_parent(self, parent);
}

Result<bool> is_mount_root_fd(int fd) {
    auto self = TRY(stat_fd(fd));
    if (!S_ISDIR(self.st_mode))
        return false;
    // The empty name with AT_EMPTY_PATH asks about the descriptor itself, so a rename of the
    // folder in the meantime doesn't matter.
    if (auto reported = reported_mount_root(fd, "", AT_EMPTY_PATH))
        return *reported;
    auto parent = TRY(stat_at(fd, "..", Follow::Yes));
    return differs_from_parent(self, parent);
}

Result<struct statvfs> statvfs(const std::string& path) {
    if (has_nul(path))
        return nul_refused();
    struct statvfs info {};
    if (retry([&] { return ::statvfs(path.c_str(), &info); }) != 0)
        return last_error();
    return info;
}

Result<struct statfs> statfs_fd(int fd) {
    struct statfs info {};
    if (retry([&] { return ::fstatfs(fd, &info); }) != 0)
        return last_error();
    return info;
}

Result<Fd> open(const std::string& path, int flags, mode_t mode) {
    return open_at(AT_FDCWD, path, flags, mode);
}

Result<Fd> open_at(int dir_fd, const std::string& name, int flags, mode_t mode) {
    if (has_nul(name))
        return nul_refused();
    return open_at(dir_fd, name.c_str(), flags, mode);
}

// O_CLOEXEC is added to whatever flags are given, so programs started later don't inherit the
// descriptor. `mode` counts only when the flags can create a file, and the umask still applies.
Result<Fd> open_at(int dir_fd, const char* name, int flags, mode_t mode) {
    int fd = retry([&] { return ::openat(dir_fd, name, flags | O_CLOEXEC, mode); });
    if (fd < 0)
        return last_error();
    return Fd(fd);
}

Result<void> make_dir(const std::string& path, mode_t mode) {
    if (has_nul(path))
        return nul_refused();
    if (::mkdir(path.c_str(), mode) != 0)
        return last_error();
    return {};
}

// With flags 0 it removes a file or link; an empty folder needs AT_REMOVEDIR.
Result<void> unlink_at(int dir_fd, const std::string& name, int flags) {
    if (has_nul(name))
        return nul_refused();
    if (::unlinkat(dir_fd, name.c_str(), flags) != 0)
        return last_error();
    return {};
}

Result<void> unlink(const std::string& path) {
    return unlink_at(AT_FDCWD, path, 0);
}

// `from` is relative to `from_dir`, but `to` is relative to the working directory. An existing
// target fails with EEXIST, tested and renamed in one step by the kernel, so no other program can
// slip a file in between.
Result<void> rename_at_noreplace(int from_dir, const std::string& from, const std::string& to) {
    if (has_nul(from) || has_nul(to))
        return nul_refused();
    if (::renameat2(from_dir, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return last_error();
    return {};
}

// An existing target file is replaced in one step, so others see either the old or the new file
// under that name. The two directories are used as in rename_at_noreplace.
Result<void> rename_at_replace(int from_dir, const std::string& from, const std::string& to) {
    if (has_nul(from) || has_nul(to))
        return nul_refused();
    if (::renameat(from_dir, from.c_str(), AT_FDCWD, to.c_str()) != 0)
        return last_error();
    return {};
}

Result<void> rename_noreplace(const std::string& from, const std::string& to) {
    return rename_at_noreplace(AT_FDCWD, from, to);
}

Result<void> rename_replace(const std::string& from, const std::string& to) {
    return rename_at_replace(AT_FDCWD, from, to);
}

// An existing `to` is refused with EEXIST. With flags 0, a `from` that is a symbolic link is
// linked itself and not its target.
Result<void> link(const std::string& from, const std::string& to) {
    if (has_nul(from) || has_nul(to))
        return nul_refused();
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return last_error();
    return {};
}

Result<void> sync(int fd) {
    if (retry([&] { return ::fsync(fd); }) != 0)
        return last_error();
    return {};
}

// A new or renamed entry lives in its folder, so syncing the file alone doesn't make the name
// last. An empty path stands for the working directory, as the parent of a bare file name comes
// out empty.
Result<void> sync_folder(const std::string& path) {
    auto folder = TRY(open(path.empty() ? std::string(".") : path, O_RDONLY | O_DIRECTORY));
    auto synced = sync(folder.get());
    // Some file systems can't sync a folder and answer EINVAL; that counts as done, while any
    // other error is passed on.
    if (!synced && synced.error().os_code() != EINVAL)
        return synced;
    return {};
}

// Access time first, then modification time, the order futimens expects; both keep their
// nanoseconds.
Result<void> set_times(int fd, const struct stat& info) {
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(fd, times) != 0)
        return last_error();
    return {};
}

// Resolves links and "..", so the whole path must exist. realpath allocates the text with malloc,
// hence std::free.
Result<std::string> real_path(const std::string& path) {
    if (has_nul(path))
        return nul_refused();
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return last_error();
    return std::string(resolved.get());
}

Result<std::string> read_link(const std::string& path) {
    if (has_nul(path))
        return nul_refused();
    // readlink doesn't report the full length and adds no NUL. A target of 300 bytes fills the 256
    // at first and is read whole at 512; one of exactly 256 also takes the second round, as it
    // can't be told from a cut one.
    std::string target(256, '\0');
    for (;;) {
        ssize_t count = ::readlink(path.c_str(), target.data(), target.size());
        if (count < 0)
            return last_error();
        // A target that fills the buffer may have been cut: try again with room to spare.
        if (static_cast<std::size_t>(count) < target.size()) {
            target.resize(static_cast<std::size_t>(count));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

Result<std::string> current_dir() {
    // A null buffer of size 0 makes glibc allocate one of the right length, so no limit on the
    // path is needed.
    std::unique_ptr<char, decltype(&std::free)> dir(::getcwd(nullptr, 0), &std::free);
    if (!dir)
        return last_error();
    return std::string(dir.get());
}

static Result<std::vector<std::string>> names_in(Dir& dir) {
    std::vector<std::string> names;
    while (const dirent* entry = dir.next())
        names.emplace_back(entry->d_name);
    // Without this check a folder whose reading broke off half-way would pass for a shorter one.
    TRY(dir.status());
    return names;
}

Result<std::vector<std::string>> list_names(int dir_fd) {
    // The stream closes the descriptor it is given, so it gets a copy and `dir_fd` stays open for
    // the caller.
    int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return last_error();
    auto dir = TRY(Dir::open(Fd(copy)));
    // The copy shares its offset with `dir_fd`: start from the top whatever was read before.
    dir.rewind();
    return names_in(dir);
}

Result<std::vector<std::string>> list_folder(const std::string& path) {
    // O_NOFOLLOW makes a path whose last part is a symbolic link fail instead of listing the
    // link's target.
    auto fd = TRY(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    auto dir = TRY(Dir::open(std::move(fd)));
    return names_in(dir);
}

// One read, repeated only when a signal interrupts it: the count may be less than the buffer, and
// 0 means the end for a buffer that isn't empty.
Result<std::size_t> read(int fd, std::span<std::byte> buffer) {
    for (;;) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return last_error();
    }
}

// Reads at `offset` and leaves the position of `from` alone, but writes at the current position of
// `to` and moves it on. May copy less than `count`, so callers go on from offset plus the answer;
// 0 means the end of the source.
Result<std::size_t> copy_file_range(int from, std::uint64_t offset, int to, std::size_t count) {
    auto position = static_cast<off_t>(offset);
    ssize_t copied = retry([&] { return ::copy_file_range(from, &position, to, nullptr, count, 0); });
    if (copied < 0)
        return last_error();
    return static_cast<std::size_t>(copied);
}

// Fills the buffer unless the file, or the range of positions, ends first; a short count is
// therefore no error. The descriptor's own position is neither used nor moved.
Result<std::size_t> read_full_at(int fd, std::span<std::byte> buffer, std::uint64_t offset) {
    static constexpr auto kLastPosition = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    std::size_t done = 0;
    while (done < buffer.size()) {
        // Saturating: the system refuses a read whose end would pass the largest position.
        if (offset >= kLastPosition - done)
            break;
        std::uint64_t position = offset + done;
        // Starting 10 before the last position with a buffer of 100, this asks for 10; once they
        // are read, the test above ends the loop and the answer is 10.
        auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - done, kLastPosition - position));
        ssize_t count =
            retry([&] { return ::pread(fd, buffer.data() + done, wanted, static_cast<off_t>(position)); });
        if (count < 0)
            return last_error();
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

Result<std::string> read_file(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; for a regular
    // file it changes nothing.
    auto fd = TRY(open(path, O_RDONLY | O_NONBLOCK));
    std::string content;
    std::byte chunk[16384];
    for (;;) {
        auto count = TRY(read(fd.get(), chunk));
        if (count == 0)
            return content;
        content.append(reinterpret_cast<const char*>(chunk), count);
    }
}

// One write may take only part of the data: after 4096 of 10000 bytes the loop goes on with the
// remaining 5904. On an error, what was written before stays in the file.
Result<void> write_all(int fd, std::span<const std::byte> data) {
    while (!data.empty()) {
        ssize_t count = ::write(fd, data.data(), data.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        data = data.subspan(static_cast<std::size_t>(count));
    }
    return {};
}

Result<Mapping> Mapping::of(int fd, std::size_t size) {
    // mmap refuses a length of 0, so an empty file gets a mapping without memory, which the
    // destructor leaves alone.
    if (size == 0)
        return Mapping(nullptr, 0);
    // The mapping holds the file on its own, so `fd` may be closed afterwards. Failure is
    // MAP_FAILED and not null.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED)
        return last_error();
    return Mapping(data, size);
}

Mapping::~Mapping() {
    if (m_data)
        ::munmap(m_data, m_size);
}

// For callers that need the answer, since a late write error may show up only at close; the
// destructor of Fd drops it.
Result<void> close(Fd fd) {
    // NOTE: the descriptor is gone after close() whatever it answers, EINTR included: never retried.
    if (::close(fd.release()) != 0)
        return last_error();
    return {};
}

// getrandom may give fewer bytes than asked when the request is large, so the loop fills the rest.
// On failure the buffer is only partly random and must not be used.
Result<void> random_bytes(std::span<std::byte> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t count = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return last_error();
        done += static_cast<std::size_t>(count);
    }
    return {};
}

// `bytes` counts the random bytes, not the characters of the text.
Result<std::string> random_hex(std::size_t bytes) {
    std::vector<std::byte> random(bytes);
    TRY(random_bytes(random));
    return hex_encode(random);
}

void limit_heap_arenas(int count) {
    // NOTE: without a bound the allocator gives each of the pools' threads an arena of its own, and
    // what a large answer freed there stays with that thread for the rest of the run.
    (void)::mallopt(M_ARENA_MAX, count);
}

// Fills the buffer with raw linux_dirent64 records, "." and ".." among them; 0 means the end. The
// buffer must have room for at least one record, or the kernel answers EINVAL.
Result<std::size_t> read_dir_entries(int fd, std::span<std::byte> buffer) {
    auto read = retry([&] { return ::getdents64(fd, buffer.data(), buffer.size()); });
    if (read < 0)
        return last_error();
    return static_cast<std::size_t>(read);
}

void advise_large_pages(void* data, std::size_t size) {
    static constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;
    // Rounds the start up and the end down to 2 MiB, so memory outside the block is not touched: 6
    // MiB from address 3 MiB covers 3 to 9, and 4 to 8 is advised. A block without a whole large
    // page inside gives no range and is skipped.
    auto first = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLargePage - 1);
    // Only a hint, so a kernel that refuses it changes nothing but speed.
    if (end > first)
        (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// Gives free heap memory back to the system; whether there was any to give makes no difference to
// callers.
void trim_heap() { (void)::malloc_trim(0); }

// The home folder from the account database for the real user id, whatever $HOME says.
Result<std::string> account_home() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    for (;;) {
        int code = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // The size from sysconf is only a hint, or -1 for none; a longer entry answers ERANGE and
        // is asked for again with twice the room.
        if (code == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (code != 0)
            return fail(Error::from_errno(code));
        // A code of 0 without an entry means that the user is unknown, which is reported as
        // ENOENT.
        if (!found || !found->pw_dir)
            return fail(Error::from_errno(ENOENT));
        // The entry points into the buffer, so the text is copied before the buffer goes.
        return std::string(found->pw_dir);
    }
}

// Ends both directions, which also wakes a thread blocked on the socket. The descriptor stays open
// and its owner still has to close it.
Result<void> shutdown_socket(int fd) {
    if (::shutdown(fd, SHUT_RDWR) != 0)
        return last_error();
    return {};
}

// As in open_at, close-on-exec is set in the same call, leaving no moment in which a program being
// started could inherit the socket.
Result<Fd> socket(int family, int type, int protocol) {
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return last_error();
    return Fd(fd);
}

} // namespace qv::posix
