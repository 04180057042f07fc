// The local folder size walk: an explicit stack of folders, one enumeration each, nothing followed.
#include "fs/dir_size.hpp"

#include "fs/path_kind.hpp"
#include "platform/posix.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>

namespace qv::fs {

static constexpr std::string_view kSkippedName = ".DS_Store";

// Kernel interfaces: their files are not data, and walking them can be endless or trigger mounts.
static constexpr unsigned long kPseudoTypes[] = {
    PROC_SUPER_MAGIC,   SYSFS_MAGIC,     DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
    DEBUGFS_MAGIC,      TRACEFS_MAGIC,   SECURITYFS_MAGIC,   SELINUX_MAGIC,      SMACK_MAGIC,
    BPF_FS_MAGIC,       PSTOREFS_MAGIC,  EFIVARFS_MAGIC,     BINFMTFS_MAGIC,     NSFS_MAGIC,
    AUTOFS_SUPER_MAGIC, HUGETLBFS_MAGIC,
};

namespace {

struct Pending {
    std::string path;
    dev_t parent_device; // the device of the folder it was found in; a different one means a mount point
};

} // namespace

static bool is_pseudo_file_system(int fd) {
    auto st = posix::statfs_fd(fd);
    if (!st)
        return true; // a file system that cannot say what it is is not walked
    auto type = static_cast<unsigned long>(st->f_type);
    return std::find(std::begin(kPseudoTypes), std::end(kPseudoTypes), type) != std::end(kPseudoTypes);
}

static std::string_view last_name(std::string_view path) {
    auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos)
        return {};
    path = path.substr(0, end + 1);
    return path.substr(path.rfind('/') + 1);
}

static void count_file(const struct stat& st, DirSize& total) {
    if (!S_ISREG(st.st_mode))
        return; // pipes, sockets and devices hold no bytes of their own
    total.files += 1;
    total.bytes += static_cast<std::uint64_t>(st.st_size);
}

// Counts the files of one folder and puts its sub-folders on the stack.
static void measure_folder(const Pending& folder, std::vector<Pending>& stack, DirSize& total) {
    // NOTE: O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
    auto fd = posix::open(folder.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd)
        return;
    auto own = posix::stat_fd(fd->get());
    if (!own)
        return;
    if (own->st_dev != folder.parent_device && is_pseudo_file_system(fd->get()))
        return;
    auto dir = posix::Dir::open(std::move(*fd));
    if (!dir)
        return;
    std::string prefix = folder.path.ends_with('/') ? folder.path : folder.path + '/';
    while (const ::dirent* entry = dir->next()) {
        std::string_view name = entry->d_name;
        if (name == kSkippedName || entry->d_type == DT_LNK)
            continue;
        if (entry->d_type == DT_DIR) {
            stack.push_back({prefix + entry->d_name, own->st_dev});
            continue;
        }
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        auto st = posix::stat_at(dir->fd(), entry->d_name, posix::Follow::No);
        if (!st)
            continue;
        if (S_ISDIR(st->st_mode))
            stack.push_back({prefix + entry->d_name, own->st_dev});
        else
            count_file(*st, total);
    }
}

DirSize dir_size_local(std::string_view path) {
    DirSize total;
    if (!check_local_path(path) || last_name(path) == kSkippedName)
        return total;
    std::string root(path);
    auto own = posix::stat(root, posix::Follow::No);
    if (!own || S_ISLNK(own->st_mode))
        return total;
    if (!S_ISDIR(own->st_mode)) {
        count_file(*own, total);
        return total;
    }
    // The asked-for folder has no parent device, so its own file system is checked too.
    std::vector<Pending> stack{{root, static_cast<dev_t>(-1)}};
    while (!stack.empty()) {
        Pending folder = std::move(stack.back());
        stack.pop_back();
        measure_folder(folder, stack, total);
    }
    return total;
}

} // namespace qv::fs
