// The drive list: "/" and the mount points of real disks and network shares.
#pragma once

#include "storage/storage.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::storage {

// One drive of the list: its mount point and volume label (empty when it has none or is a share).
struct DriveInfo {
    std::string root;
    std::string label;
};

// One line of /proc/self/mountinfo, with its octal escapes undone.
struct MountEntry {
    std::string root;        // the folder of the file system that is mounted ("/" unless a bind mount)
    std::string mount_point; // where it shows
    std::string fs_type;
    std::string source; // the device ("/dev/sda1") or share ("server:/export")
};

std::vector<MountEntry> parse_mountinfo(std::string_view text);

// A real disk or a network share a user would open, not a pseudo, snap or container mount.
bool is_drive_mount(const MountEntry& mount);

// Volume labels from a folder of links named by label (udev's /dev/disk/by-label), keyed by the
// canonical device path each link leads to.
std::map<std::string, std::string> read_volume_labels(const std::string& by_label_dir);

// "/" first, then every other drive mount in ascending byte order of its mount point. A mount hidden
// by a later one at the same place does not count. `labels` is keyed by device path, as the mounts'
// sources name them.
std::vector<DriveInfo> drives_from_mounts(const std::vector<MountEntry>& mounts,
                                          const std::map<std::string, std::string>& labels);

// The drives of this computer. Nothing here asks a network mount anything, so it cannot hang on one.
std::vector<DriveInfo> list_drives();

// One folder row per drive: the mount point as name, the label as ext.
std::vector<ListEntry> drive_entries(const std::vector<DriveInfo>& drives);

// The "drives://" listing; never fails.
Listing list_drives_dir();

// The drive list as a storage: it lists, and holds nothing of its own.
std::unique_ptr<Storage> drives_storage();

} // namespace qv::storage
