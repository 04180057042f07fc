// The local walk's steps: the root first, then each folder before its contents.
#include "storage/local_walk.hpp"

#include "base/paths.hpp"

#include <fcntl.h>
#include <linux/magic.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::storage {

// NOTE: enough for any ordinary tree; deeper folders are read into memory instead of holding fds.
static constexpr std::size_t kMaxDescriptors = 32;
// NOTE: O_NOFOLLOW: a folder swapped for a link since it was listed is not entered; O_NONBLOCK: a
// FIFO swapped in is refused, not waited on.
static constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK;

static constexpr unsigned long kPseudoTypes[] = {
    PROC_SUPER_MAGIC,   SYSFS_MAGIC,     DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
    DEBUGFS_MAGIC,      TRACEFS_MAGIC,   SECURITYFS_MAGIC,   SELINUX_MAGIC,      SMACK_MAGIC,
    BPF_FS_MAGIC,       PSTOREFS_MAGIC,  EFIVARFS_MAGIC,     BINFMTFS_MAGIC,     NSFS_MAGIC,
    AUTOFS_SUPER_MAGIC, HUGETLBFS_MAGIC,
};

bool is_pseudo_file_system(int fd) {
    auto st = posix::statfs_fd(fd);
    if (!st)
        return true; // a file system that cannot say what it is is not walked
    auto type = static_cast<unsigned long>(st->f_type);
    return std::find(std::begin(kPseudoTypes), std::end(kPseudoTypes), type) != std::end(kPseudoTypes);
}

static EntryKind kind_of_type(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

static EntryKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

static int descriptor_of(const OpenFolder& folder) {
    if (folder.stream)
        return folder.stream.fd();
    return folder.fd.get();
}

static bool holds_descriptor(const OpenFolder& folder) { return folder.stream || folder.fd; }

// A folder on another device than the one it was found in, whose file system is a kernel interface.
const struct stat* WalkEntry::read_metadata() {
    if (!metadata) {
        auto st = posix::stat_at(dir_fd, at_name, posix::Follow::No);
        if (!st)
            return nullptr;
        metadata = *st;
    }
    return &*metadata;
}

bool LocalWalk::skips(int fd, dev_t parent_device) const {
    if (m_pseudo == PseudoFileSystems::Walked)
        return false;
    auto own = posix::stat_fd(fd);
    return !own || (own->st_dev != parent_device && is_pseudo_file_system(fd));
}

Result<LocalWalk> LocalWalk::open(const std::string& root, Hidden hidden, PseudoFileSystems pseudo) {
    auto not_a_folder = [&] { return fail(root + " isn't a folder here"); };
    // NOTE: a path with a zero byte, which would name a different folder to the system, is refused by
    // the open.
    if (root.empty())
        return not_a_folder();
    auto fd = posix::open(root, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (!fd)
        return not_a_folder();
    auto metadata = posix::stat_fd(fd->get());
    if (!metadata || !S_ISDIR(metadata->st_mode))
        return not_a_folder();
    LocalWalk walk(root, hidden, pseudo, *metadata);
    // The root has no parent device, so its own file system is checked too.
    if (walk.skips(fd->get(), static_cast<dev_t>(-1)))
        return walk;
    auto stream = posix::Dir::open(std::move(*fd));
    if (!stream)
        return not_a_folder();
    walk.m_stack.push_back(OpenFolder{root, {}, std::move(*stream), {}, {}, 0, metadata->st_dev, metadata->st_ino});
    walk.m_descriptors = 1;
    return walk;
}

StepKind LocalWalk::next_visible_entry(WalkEntry& entry) {
    for (;;) {
        StepKind step = next_entry(entry);
        if (step != StepKind::Entry || entry.is_root())
            return step;
        if (m_hidden == Hidden::Skipped && entry.name[0] == '.')
            continue;
        if (entry.kind == EntryKind::Unknown) {
            auto metadata = posix::stat_at(entry.dir_fd, entry.at_name, posix::Follow::No);
            if (!metadata) {
                m_error = metadata.error().with_context(join_path(entry.folder->path, entry.name));
                return StepKind::Error;
            }
            entry.metadata = *metadata;
            entry.kind = kind_of_mode(metadata->st_mode);
        }
        if (entry.kind == EntryKind::Folder)
            m_pending_folder.emplace(m_stack.size() - 1, entry.name);
        return StepKind::Entry;
    }
}

// Done with the top folder. The folder below it gets a descriptor again, when it had spared its
// own, through the ".." of the one being left: the system resolves it on the real folders, and the
// identity check makes sure it is the folder the walk came down through.
void LocalWalk::leave_top() {
    OpenFolder done = std::move(m_stack.back());
    m_stack.pop_back();
    if (holds_descriptor(done))
        --m_descriptors;
    if (m_stack.empty())
        return;
    OpenFolder& below = m_stack.back();
    // NOTE: opened again even with nothing left in it: the folders below it are reached through it.
    if (holds_descriptor(below))
        return;
    std::optional<posix::Fd> reopened;
    if (holds_descriptor(done)) {
        auto parent = posix::open_at(descriptor_of(done), "..", kFolderFlags);
        auto st = parent ? posix::stat_fd(parent->get()) : Result<struct stat>(fail(parent.error()));
        if (st && st->st_dev == below.device && st->st_ino == below.inode)
            reopened = std::move(*parent);
    }
    if (!reopened) {
        // Moved away meanwhile: its remaining entries cannot be reached safely.
        if (below.next < below.rest.size())
            m_error = Error::from_errno(ENOENT, below.path);
        below.rest.clear();
        below.next = 0;
        return;
    }
    if (m_descriptors >= kMaxDescriptors)
        spare_oldest_descriptor();
    below.fd = std::move(*reopened);
    ++m_descriptors;
}

StepKind LocalWalk::next_entry(WalkEntry& entry) {
    entry = WalkEntry{};
    if (m_root_pending) {
        m_root_pending = false;
        entry.name = m_root.c_str();
        entry.kind = EntryKind::Folder;
        entry.metadata = m_root_metadata;
        return StepKind::Entry;
    }
    if (m_pending_folder) {
        auto [parent, name] = std::move(*m_pending_folder);
        m_pending_folder.reset();
        if (auto entered = descend(parent, name); !entered) {
            m_error = entered.error().with_context(join_path(m_stack[parent].path, name));
            return StepKind::Error;
        }
    }
    while (!m_stack.empty()) {
        OpenFolder& top = m_stack.back();
        const char* name = nullptr;
        EntryKind kind = EntryKind::Unknown;
        if (top.stream) {
            if (const dirent* found = top.stream.next()) {
                name = found->d_name;
                kind = kind_of_type(found->d_type);
            }
        } else if (top.fd && top.next < top.rest.size()) {
            auto& [rest_name, rest_kind] = top.rest[top.next++];
            name = rest_name.c_str();
            kind = rest_kind;
        }
        if (!name) {
            leave_top();
            continue;
        }
        entry.folder = &top;
        entry.name = name;
        entry.kind = kind;
        entry.dir_fd = descriptor_of(top);
        entry.at_name = name;
        return StepKind::Entry;
    }
    return StepKind::End;
}

Result<void> LocalWalk::descend(std::size_t parent, const std::string& name) {
    if (m_descriptors >= kMaxDescriptors)
        spare_oldest_descriptor();
    const OpenFolder& folder = m_stack[parent];
    auto fd = TRY(posix::open_at(descriptor_of(folder), name, kFolderFlags));
    if (skips(fd.get(), folder.device))
        return {};
    auto own = TRY(posix::stat_fd(fd.get()));
    auto stream = TRY(posix::Dir::open(std::move(fd)));
    m_stack.push_back(OpenFolder{join_path(folder.path, name), join_path(folder.relative, name), std::move(stream),
                                 {}, {}, 0, own.st_dev, own.st_ino});
    ++m_descriptors;
    return {};
}

void LocalWalk::spare_oldest_descriptor() {
    for (OpenFolder& folder : m_stack) {
        if (folder.fd) {
            folder.fd = posix::Fd();
            --m_descriptors;
            return;
        }
        if (!folder.stream)
            continue;
        while (const dirent* found = folder.stream.next())
            folder.rest.emplace_back(found->d_name, kind_of_type(found->d_type));
        folder.stream = posix::Dir();
        --m_descriptors;
        return;
    }
}

} // namespace qv::storage
