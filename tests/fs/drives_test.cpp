// The drive list: which mounts count as drives, their labels, and the "drives://" listing.
#include "fixture.hpp"

#include "storage/drives.hpp"

#include <algorithm>

namespace qv::storage {
namespace {

using test::TempDir;

// A mount table as a desktop with a container runtime, a snap, a stick and two shares shows it.
constexpr std::string_view kMountinfo =
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,mode=755\n"
    "24 23 0:24 / /dev/pts rw - devpts devpts rw\n"
    "30 27 0:27 / /run rw,nosuid shared:5 - tmpfs tmpfs rw\n"
    "31 30 0:28 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "32 30 8:33 / /run/media/u/CARD rw - vfat /dev/sdc1 rw\n"
    "40 27 8:2 / /home rw shared:1 master:2 - ext4 /dev/sda2 rw\n"
    "41 27 8:17 / /media/u/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
    "42 27 7:3 / /snap/core/123 ro - squashfs /dev/loop3 ro\n"
    "43 27 7:4 / /media/image ro - squashfs /dev/loop4 ro\n"
    "44 27 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
    "45 27 0:51 / /mnt/share rw - cifs //srv/share rw\n"
    "46 27 254:0 /var/lib/docker/containers/x/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
    "47 27 0:52 / /var/lib/docker/overlay2/a/merged rw - overlay overlay rw\n"
    "48 27 0:53 / /tmp rw - tmpfs tmpfs rw\n"
    "49 27 8:3 /@data /data rw - btrfs /dev/sda3 rw\n"
    "50 27 8:49 / /mnt/covered rw - ext4 /dev/sdd1 rw\n"
    "51 50 0:55 / /mnt/covered rw - tmpfs tmpfs rw\n"
    "52 27 0:56 / /mnt/cgroup rw - cgroup2 cgroup2 rw\n"
    "not a mount line\n"
    "53 27 8:50 / /mnt/no-separator rw ext4 /dev/sdd2 rw\n";

// The table has 23 lines and 21 survive. Valid lines carry zero, one or two optional fields before
// the lone "-" (/home has "shared:1 master:2"), so the type and source must be found from that
// separator and not from a fixed column.
TEST(Mountinfo, FieldsWithEscapes) {
    auto mounts = parse_mountinfo(kMountinfo);
    ASSERT_EQ(mounts.size(), 21u); // the two malformed lines are dropped
    // Looked up by device, because the mount point is the value being tested: the table writes the
    // space in it as \040, an octal escape that must come back as a real space.
    auto stick = std::find_if(mounts.begin(), mounts.end(), [](auto& m) { return m.source == "/dev/sdb1"; });
    ASSERT_NE(stick, mounts.end());
    EXPECT_EQ(stick->mount_point, "/media/u/USB STICK");
    EXPECT_EQ(stick->fs_type, "vfat");
    EXPECT_EQ(stick->root, "/");
    auto data = std::find_if(mounts.begin(), mounts.end(), [](auto& m) { return m.mount_point == "/data"; });
    ASSERT_NE(data, mounts.end());
    EXPECT_EQ(data->root, "/@data");
    EXPECT_EQ(data->fs_type, "btrfs");
}

// The whole list is compared, so order counts as well as membership: the table has
// /run/media/u/CARD before /home, yet the result is sorted by mount point.
TEST(Mountinfo, DrivesAreRootDisksAndShares) {
    // "Hidden" belongs to /dev/sdd1, whose mount at /mnt/covered lies under a later tmpfs on the
    // same folder. If the covered disk were still listed, this label would show up in the result.
    // /dev/sdc1 is left out on purpose, so CARD gets an empty label.
    const std::map<std::string, std::string> labels = {
        {"/dev/vda", "ROOT"}, {"/dev/sda2", "Home"}, {"/dev/sdb1", "USB STICK"}, {"/dev/sdd1", "Hidden"}};
    auto drives = drives_from_mounts(parse_mountinfo(kMountinfo), labels);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& d : drives)
        got.emplace_back(d.root, d.label);
    // A root other than "/" does not decide the matter alone: /data shows "/@data" and stays,
    // while /etc/hosts, a single file bound from the root disk, is dropped. Being below /media is
    // not enough either, as the squashfs image there is left out.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/", "ROOT"},
        {"/data", ""}, // a btrfs subvolume is a drive of its own
        {"/home", "Home"},
        {"/media/u/USB STICK", "USB STICK"},
        {"/mnt/nas", ""}, // shares carry no label, and nothing asked them anything
        {"/mnt/share", ""},
        {"/run/media/u/CARD", ""}, // removable media, the one place below /run that holds drives
    };
    EXPECT_EQ(got, expected);
}

// With no mounts to choose from, the result is still one row with an empty label, so callers can
// rely on a first element.
TEST(Mountinfo, RootIsListedEvenWithoutAMountTable) {
    auto drives = drives_from_mounts({}, {});
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].root, "/");
    EXPECT_EQ(drives[0].label, "");
}

TEST(VolumeLabels, FromLinksNamedByLabel) {
    TempDir dir;
    test::make_dir(dir / "dev");
    test::write_file(dir / "dev/sdb1", "");
    test::make_dir(dir / "by-label");
    // Link names escape a space as \x20, in hexadecimal, unlike the octal form in the mount table.
    // The relative target is resolved against the folder holding the link, giving dir/dev/sdb1 as
    // the key.
    test::make_link("../dev/sdb1", dir / "by-label/USB\\x20STICK");
    test::make_link("../dev/gone", dir / "by-label/Gone"); // a device that went away meanwhile
    auto labels = read_volume_labels(dir / "by-label");
    // Keys are full device paths, the form in which drives_from_mounts looks labels up. The
    // vanished device keeps its entry, so resolving a link must not depend on its target existing.
    const std::map<std::string, std::string> expected = {
        {dir / "dev/sdb1", "USB STICK"},
        {dir / "dev/gone", "Gone"},
    };
    EXPECT_EQ(labels, expected);
    EXPECT_TRUE(read_volume_labels(dir / "missing").empty());
}

TEST(DriveList, ListsTheRootFirstAndNoSystemTrees) {
    // This reads the mounts of the machine running the test, so only rules that hold on any
    // machine are checked, not a fixed list.
    auto drives = list_drives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].root, "/");
    for (const auto& drive : drives) {
        // The slash is added before the prefix comparison so that a drive at, say, /devices is not
        // taken for something below /dev.
        for (std::string_view tree : {"/proc", "/sys", "/run", "/dev", "/snap"})
            EXPECT_FALSE(drive.root == tree || (drive.root.starts_with(std::string(tree) + "/") &&
                                                !drive.root.starts_with("/run/media/")))
                << drive.root;
        // Each root must occur once, even where the system has several mounts stacked on the same
        // folder.
        EXPECT_EQ(std::count_if(drives.begin(), drives.end(), [&](auto& d) { return d.root == drive.root; }),
                  1)
            << drive.root;
    }
}

TEST(DriveList, ListsDrivesAsAFolderWithoutParentOrFigures) {
    auto listing = list_drives_dir();
    EXPECT_EQ(listing.path, "drives://");
    EXPECT_EQ(listing.parent, std::nullopt);
    EXPECT_EQ(listing.free_bytes, std::nullopt);
    EXPECT_EQ(listing.total_bytes, std::nullopt);
    ASSERT_FALSE(listing.entries.empty());
    EXPECT_EQ(listing.entries[0].name, "/");
    for (const auto& row : listing.entries) {
        // Size and time stay zero and the free and total figures stay empty, since the listing
        // covers several drives and no single figure would fit it.
        EXPECT_TRUE(row.is_dir) << row.name;
        EXPECT_EQ(row.size, 0u);
        EXPECT_EQ(row.mtime_ms, 0u);
        EXPECT_FALSE(row.hidden);
    }
}

TEST(DriveList, EntriesCarryTheLabel) {
    // The label travels in the row's ext field, which holds the extension for ordinary files; a
    // drive without a label leaves it empty.
    auto rows = drive_entries({{"/", "ROOT"}, {"/mnt/nas", ""}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "/");
    EXPECT_EQ(rows[0].ext, "ROOT");
    EXPECT_EQ(rows[1].name, "/mnt/nas");
    EXPECT_EQ(rows[1].ext, "");
}

} // namespace
} // namespace qv::storage
