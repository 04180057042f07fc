// What identifies a download on the disk, and the folder it really lies in.
#include "rescue/copies.hpp"

#include "platform/posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace qv {

namespace {

// Deeper than any real folder tree; a loop of mounts cannot keep the climb going.
constexpr int kMostLevels = 4096;

std::uint64_t nanoseconds(const timespec& time) {
    // Widened before the multiplication, so it is done in unsigned 64 bits: 1 s and 5 ns give
    // 1'000'000'005.
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(time.tv_nsec);
}

// Takes the change time besides the modification time: a program can set mtime back after
// rewriting a file, but doing so moves ctime.
FileIdentity identity_of(const struct stat& info) {
    return {.dev = info.st_dev,
            .ino = info.st_ino,
            .size = static_cast<std::uint64_t>(info.st_size),
            .mtime_ns = nanoseconds(info.st_mtim),
            .ctime_ns = nanoseconds(info.st_ctim)};
}

// Needs both numbers, since an inode number is unique only within its device.
bool same_node(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::optional<FileIdentity> file_identity(const std::string& path) {
    auto info = posix::stat(path, posix::Follow::Yes);
    if (!info)
        return std::nullopt;
    return identity_of(*info);
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    auto info = posix::stat(path, posix::Follow::No);
    if (!info || !S_ISREG(info->st_mode))
        return std::nullopt;
    return identity_of(*info);
}

bool lies_in_folder(const std::string& path, const std::string& folder) {
    auto slash = path.find_last_of('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos || folder.empty())
        return false;
    auto wanted = posix::stat(folder, posix::Follow::Yes);
    if (!wanted || !S_ISDIR(wanted->st_mode))
        return false;
    // For "/a.jpg" the part before the slash is empty, so the root is named outright.
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    // O_NOFOLLOW covers only the last name, so a parent that is itself a link fails to open and
    // the loop never runs.
    auto level = posix::open(parent, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (int depth = 0; level && depth < kMostLevels; ++depth) {
        auto here = posix::stat_fd(level->get());
        if (!here)
            return false;
        // Tested before climbing, so a file directly in the folder matches at once; /a/b/c.jpg
        // against /a matches after one step up.
        if (same_node(*here, *wanted))
            return true;
        auto up = posix::open_at(level->get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (!up)
            return false;
        auto above = posix::stat_fd(up->get());
        // At the root ".." leads back to the same directory, which ends the climb.
        if (!above || same_node(*above, *here))
            return false; // the root
        level = std::move(up);
    }
    return false;
}

} // namespace qv
