// The drive list from the mount table, with labels from udev's by-label links.
#include "storage/drives.hpp"

#include "base/paths.hpp"
#include "storage/walk_clock.hpp"
#include "platform/posix.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>

namespace qv::storage {

static constexpr std::string_view kDevPrefix = "/dev/";
// Where some desktops mount removable media; the only part of /run that holds drives.
static constexpr std::string_view kRemovableMedia = "/run/media";

// Folders that hold only the system's own mounts: kernel interfaces, runtime state, snaps, containers.
static constexpr std::string_view kSystemTrees[] = {
    "/proc",
    "/sys",
    "/run",
    "/dev",
    "/snap",
    "/var/snap",
    "/var/lib/docker",
    "/var/lib/containers",
    "/var/lib/kubelet",
    "/var/lib/lxc",
    "/var/lib/lxd",
};

// File systems that live on another computer; their sources are not device paths.
static constexpr std::string_view kNetworkTypes[] = {
    "nfs",       "nfs4",           "cifs",       "smb3",        "smbfs", "ncpfs", "afs",      "ceph",
    "glusterfs", "fuse.glusterfs", "fuse.sshfs", "fuse.rclone", "davfs", "9p",    "virtiofs",
};

// Device-backed file systems that are still no drive: snap and live images, container layers.
static constexpr std::string_view kImageTypes[] = {"squashfs", "overlay", "erofs"};

template <std::size_t N> static bool one_of(std::string_view text, const std::string_view (&set)[N]) {
    return std::find(std::begin(set), std::end(set), text) != std::end(set);
}

static bool is_within(std::string_view path, std::string_view tree) {
    return path == tree || (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/');
}

static bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// The kernel writes space, tab, newline and backslash in mount fields as "\ooo".
static std::string unescape_octal(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
            is_octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

static std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        auto space = line.find(' ', start);
        if (space == std::string_view::npos)
            space = line.size();
        if (space > start)
            fields.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    return fields;
}

// "id parent major:minor root mount-point options [optional...] - type source super-options"
static std::optional<MountEntry> parse_mount_line(std::string_view line) {
    auto fields = split_fields(line);
    if (fields.size() < 7)
        return std::nullopt;
    auto dash = std::find(fields.begin() + 6, fields.end(), "-");
    if (dash == fields.end() || fields.end() - dash < 3)
        return std::nullopt;
    return MountEntry{
        .root = unescape_octal(fields[3]),
        .mount_point = unescape_octal(fields[4]),
        .fs_type = std::string(dash[1]),
        .source = unescape_octal(dash[2]),
    };
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (auto mount = parse_mount_line(line))
            mounts.push_back(std::move(*mount));
    }
    return mounts;
}

bool is_drive_mount(const MountEntry& mount) {
    if (mount.mount_point == "/")
        return true;
    for (auto tree : kSystemTrees)
        if (is_within(mount.mount_point, tree) && !is_within(mount.mount_point, kRemovableMedia))
            return false;
    // A bind mount shows a folder of a drive that is listed already; btrfs subvolumes are the exception.
    if (mount.root != "/" && mount.fs_type != "btrfs")
        return false;
    if (one_of(mount.fs_type, kNetworkTypes))
        return true;
    return mount.source.starts_with(kDevPrefix) && !one_of(mount.fs_type, kImageTypes);
}

std::map<std::string, std::string> read_volume_labels(const std::string& by_label_dir) {
    std::map<std::string, std::string> labels;
    auto folder = posix::open(by_label_dir, O_RDONLY | O_DIRECTORY);
    if (!folder)
        return labels;
    auto dir = posix::Dir::open(std::move(*folder));
    if (!dir)
        return labels;
    while (const ::dirent* entry = dir->next()) {
        std::string link = by_label_dir + "/" + entry->d_name;
        auto device = posix::real_path(link);
        if (!device) {
            auto target = posix::read_link(link);
            if (!target)
                continue;
            device = (std::filesystem::path(by_label_dir) / *target).lexically_normal().string();
        }
        // udev writes unsafe bytes of a label as "\xNN".
        labels[*device] = lossy_utf8(decode_hex_escapes(entry->d_name, "\\x"));
    }
    return labels;
}

static std::string label_of(const MountEntry* mount, const std::map<std::string, std::string>& labels) {
    if (!mount || !mount->source.starts_with(kDevPrefix))
        return {};
    auto it = labels.find(mount->source);
    return it == labels.end() ? std::string() : it->second;
}

std::vector<DriveInfo> drives_from_mounts(const std::vector<MountEntry>& mounts,
                                          const std::map<std::string, std::string>& labels) {
    std::map<std::string, const MountEntry*> visible;
    for (const auto& mount : mounts)
        visible[mount.mount_point] = &mount;

    std::vector<DriveInfo> drives;
    auto root = visible.find("/");
    drives.push_back({"/", label_of(root == visible.end() ? nullptr : root->second, labels)});
    for (const auto& [point, mount] : visible) {
        if (point == "/" || !is_drive_mount(*mount))
            continue;
        drives.push_back({name_text(point), label_of(mount, labels)});
    }
    return drives;
}

std::vector<DriveInfo> list_drives() {
    auto text = posix::read_file("/proc/self/mountinfo");
    auto mounts = parse_mountinfo(text ? *text : std::string());
    // Device links such as /dev/mapper/x resolve to the node the by-label links lead to. Only device
    // paths are resolved: a network share's source is never touched.
    for (auto& mount : mounts)
        if (mount.source.starts_with(kDevPrefix))
            if (auto device = posix::real_path(mount.source))
                mount.source = *device;
    return drives_from_mounts(mounts, read_volume_labels("/dev/disk/by-label"));
}

std::vector<ListEntry> drive_entries(const std::vector<DriveInfo>& drives) {
    std::vector<ListEntry> entries;
    entries.reserve(drives.size());
    for (const auto& drive : drives)
        entries.push_back({.name = drive.root,
                           .ext = drive.label,
                           .is_dir = true,
                           .size = 0,
                           .mtime_ms = 0,
                           .hidden = false});
    return entries;
}

Listing list_drives_dir() {
    WalkClock clock;
    Listing listing;
    listing.path = "drives://";
    listing.entries = drive_entries(list_drives());
    listing.walk_ms = clock.elapsed_ms();
    return listing;
}

namespace {

// Only the list itself is there: each drive is a local folder of its own.
class DrivesStorage final : public Storage {
  public:
    Result<Listing> list(const Place&) override { return list_drives_dir(); }
    Result<Info> stat(const Place&, Follow) override { return Info{ItemType::Folder, 0, 0}; }
    Result<std::unique_ptr<Reader>> open_read(const Place&) override { return fail(nothing_here()); }
    Result<void> walk(const Place&, const WalkVisitor&) override { return {}; }
    Result<std::unique_ptr<Writer>> create(const Place&, mode_t) override { return fail(nothing_here()); }
    Result<void> make_folder(const Place&) override { return fail(nothing_here()); }
    Result<void> remove(const Place&) override { return fail(nothing_here()); }
    Result<void> rename(const Place&, const Place&) override { return fail(nothing_here()); }

  private:
    static Error nothing_here() { return Error::from_errno(ENOENT, "drives://"); }
};

} // namespace

std::unique_ptr<Storage> drives_storage() { return std::make_unique<DrivesStorage>(); }

} // namespace qv::storage
