// Writing a temporary sibling, flushing it and renaming it into place.
#include "platform/atomic_file.hpp"

#include "platform/posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <cstdlib>
#include <utility>

namespace qv {

namespace {

Result<void> flush_folder(const std::filesystem::path& folder) {
    return in_context(posix::sync_folder(folder.string()), folder.string());
}

// Errors of a file system that cannot rename without replacing, or has no hard links (FAT, exFAT,
// many FUSE mounts).
bool way_not_taken(const Error& error) {
    int code = error.os_code();
    return code == EPERM || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP || code == EINVAL;
}

} // namespace

// ".<name>.qv-<process>-<n>": hidden, unique within this process, and short enough beside a target
// of any name length; cut on a character boundary, so a name left behind by a crash still reads.
static std::string temporary_name(const std::string& name) {
    static std::atomic<std::uint64_t> counter{0};
    static const std::string process = std::to_string(::getpid());
    std::size_t keep = std::min<std::size_t>(name.size(), 160);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return "." + name.substr(0, keep) + ".qv-" + process + "-" + std::to_string(counter.fetch_add(1));
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target, mode_t mode, Durability durability) {
    auto name = target.filename().string();
    if (name.empty() || name == "." || name == "..")
        return fail(Error::from_errno(EISDIR, target.string()));
    bool exact = durability == Durability::Flushed;
    for (int attempt = 0;; ++attempt) {
        auto temporary = (target.parent_path() / temporary_name(name)).string();
        // NOTE: readable too: the updater checks what it wrote before it commits.
        auto fd = posix::open(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, exact ? 0600 : mode);
        if (!fd) {
            // Another run of the program may hold that name: take the next.
            if (fd.error().os_code() == EEXIST && attempt < 16)
                continue;
            // Our own files name the folder that refused them; a copy names the file it could not make.
            return fail(fd.error().with_context(exact ? target.parent_path().string() : target.string()));
        }
        AtomicFile file(target, std::move(temporary), fd->release(), durability);
        if (exact && ::fchmod(file.m_fd, mode) != 0)
            return fail(Error::from_errno(errno, target.string()));
        return file;
    }
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temporary(std::move(other.m_temporary)),
      m_fd(std::exchange(other.m_fd, -1)), m_pending(std::exchange(other.m_pending, false)),
      m_durability(other.m_durability), m_way(other.m_way) {}

AtomicFile::~AtomicFile() { abort(); }

void AtomicFile::abort() {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (std::exchange(m_pending, false))
        ::unlink(m_temporary.c_str());
}

Result<void> AtomicFile::write(std::span<const std::byte> data) {
    return in_context(posix::write_all(m_fd, data), m_target.string());
}

Result<void> AtomicFile::finish(const std::string& target, Replace replace, WhenTaken taken) {
    if (!m_pending)
        return fail(Error::from_errno(EBADF, target));
    bool flushed = m_durability != Durability::WrittenBack;
    if (m_fd >= 0) {
        if (auto synced = flushed ? posix::sync(m_fd) : Result<void>(); !synced) {
            abort();
            return fail(synced.error().with_context(target));
        }
        if (auto closed = posix::close(posix::Fd(std::exchange(m_fd, -1))); !closed) {
            abort();
            return fail(closed.error().with_context(target));
        }
    }
    auto renamed = replace == Replace::Yes ? posix::rename_replace(m_temporary, target) : place_new(target);
    if (!renamed) {
        if (taken == WhenTaken::Discard || renamed.error().os_code() != EEXIST)
            abort();
        return fail(renamed.error().with_context(target));
    }
    m_pending = false;
    if (!flushed)
        return {};
    return flush_folder(std::filesystem::path(target).parent_path());
}

Result<void> AtomicFile::place_new(const std::string& target) {
    for (;;) {
        auto placed = place_by(m_way, target);
        if (placed || !way_not_taken(placed.error()) || m_way == Way::Reserve)
            return placed;
        m_way = m_way == Way::Rename ? Way::Link : Way::Reserve;
    }
}

Result<void> AtomicFile::place_by(Way way, const std::string& target) {
    switch (way) {
    case Way::Rename:
        return posix::rename_noreplace(m_temporary, target);
    case Way::Link:
        TRY(posix::link(m_temporary, target));
        (void)posix::unlink(m_temporary);
        return {};
    case Way::Reserve: {
        TRY(posix::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        // Only the empty file made just now is replaced, and only by the whole file.
        auto renamed = posix::rename_replace(m_temporary, target);
        if (!renamed)
            (void)posix::unlink(target);
        return renamed;
    }
    }
    std::unreachable();
}

Result<void> AtomicFile::commit(Replace replace) { return finish(m_target.string(), replace, WhenTaken::Discard); }

Result<void> AtomicFile::commit_as(const std::string& target, Replace replace) {
    return finish(target, replace, WhenTaken::Keep);
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    auto file = TRY(AtomicFile::create(path, mode));
    TRY(file.write(std::as_bytes(std::span(data.data(), data.size()))));
    return file.commit(Replace::Yes);
}

} // namespace qv
