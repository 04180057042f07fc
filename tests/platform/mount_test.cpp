// Network shares: the locations and mount names the share is judged by, the refusals made before
// any server is asked, and the mount commands against a real smbd through GVfs.
#include "../app/test_shell.hpp"
#include "../fs/fixture.hpp"
#include "app/command_groups.hpp"
#include "platform/mount.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv {
namespace {

namespace json = boost::json;
namespace stdfs = std::filesystem;
using platform::find_mount_in;
using platform::mount_location;
using platform::mount_matches;

TEST(MountLocation, IsBuiltFromItsPartsWithEveryOddCharacterEscaped) {
    struct Case {
        const char* host;
        std::uint16_t port;
        const char* share;
        const char* location;
    };
    // Port 0 is left out of the location. Blanks around the host and slashes of either kind around
    // the share are dropped, and inner backslashes become slashes: "\media\sub dir\" gives
    // "media/sub%20dir". The characters @ and : stay as they are, and ".." is passed on without
    // being resolved.
    const Case cases[] = {
        {"nas", 0, "media", "smb://nas/media"},
        {"  nas\t", 0, "/media/photos/", "smb://nas/media/photos"},
        {"nas", 0, "\\media\\sub dir\\", "smb://nas/media/sub%20dir"},
        {"127.0.0.1", 14445, "share", "smb://127.0.0.1:14445/share"},
        {"nas", 0, "a#b?c", "smb://nas/a%23b%3Fc"},
        {"nas", 0, "x@y:z/../w", "smb://nas/x@y:z/../w"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mount_location("smb", c.host, c.port, c.share), c.location) << c.host << " " << c.share;
    EXPECT_EQ(mount_location("nfs", "srv", 0, "export/data"), "nfs://srv/export/data");
}

TEST(MountMatches, ComparesHostAndShareWholeNeverBySubstring) {
    struct Case {
        const char* mount;
        const char* host;
        const char* share;
        bool matches;
    };
    // Only the first component of the wanted share counts, so "media/photos/2024" matches the
    // mount of "media". Case is ignored, the host is trimmed, and the mount's values are
    // percent-decoded first: "%2Fexport" becomes "/export" and matches "export/data". Fields such
    // as port and user play no part, and their order does not matter. A blank host or share
    // matches nothing, not even a mount name whose own fields are empty.
    const Case cases[] = {
        {"smb-share:server=nas,share=media", "nas", "media", true},
        {"smb-share:server=nas,share=media", "NAS", "/MEDIA/", true},
        {"smb-share:server=nas,share=media", " nas ", "media/photos/2024", true},
        {"smb-share:port=14445,server=127.0.0.1,share=share,user=qv", "127.0.0.1", "share", true},
        {"smb-share:server=nas,share=my%20files", "nas", "my files", true},
        {"smb-share:server=nas,share=media2", "nas", "media", false},
        {"smb-share:server=nas,share=media", "nas", "media2", false},
        {"smb-share:server=nas,share=media", "nas", "med", false},
        {"smb-share:server=nas2,share=media", "nas", "media", false},
        {"smb-share:server=nas.lan,share=media", "nas", "media", false},
        {"smb-share:server=nas,share=media", "nas", "", false},
        {"smb-share:server=nas,share=media", "nas", "//", false},
        {"smb-share:server=nas,share=media", "  ", "media", false},
        {"smb-share:server=,share=", "", "", false},
        {"smb-server:server=nas", "nas", "media", false},
        {"sftp:host=nas,user=media", "nas", "media", false},
        {"nas/media", "nas", "media", false},
        {"nfs:host=srv,volume=%2Fexport", "srv", "export/data", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mount_matches(c.mount, c.host, c.share), c.matches) << c.mount << " | " << c.host << " | " << c.share;
}

TEST(FindMountIn, AnswersTheFirstMatchWithTheSharesSubPath) {
    // The near miss "media2" and a mount without a share come before two names that both match, so
    // the third entry has to win over the fourth.
    std::vector<std::string> names = {"smb-share:server=nas,share=media2", "sftp:host=nas",
                                      "smb-share:server=nas,share=media", "smb-share:server=nas,share=media,user=b"};
    // What follows the share's first component is appended to the mount's folder, without the
    // trailing slash: "media/photos/" adds "/photos".
    EXPECT_EQ(find_mount_in("/run/gvfs", names, "nas", "media/photos/"),
              "/run/gvfs/smb-share:server=nas,share=media/photos");
    EXPECT_EQ(find_mount_in("/run/gvfs", names, "nas", "media"), "/run/gvfs/smb-share:server=nas,share=media");
    EXPECT_EQ(find_mount_in("/run/gvfs", names, "nas", "medi"), std::nullopt);
    EXPECT_EQ(find_mount_in("/run/gvfs", {}, "nas", "media"), std::nullopt);
}

TEST(MountVolume, RefusesBeforeAskingAnyServer) {
    struct Case {
        const char* kind;
        const char* host;
        const char* share;
        const char* error;
    };
    // A host of blanks and a share made only of slashes count as empty. The kind is compared with
    // its case, so "SMB" is unknown although "smb" is not.
    const Case cases[] = {
        {"smb", "", "media", "This mount has no server address"},
        {"smb", " \t ", "media", "This mount has no server address"},
        {"smb", "nas", "", "This mount has no share name"},
        {"smb", "nas", "/\\/", "This mount has no share name"},
        {"afp", "nas", "media", "AFP isn't available on Windows; use SMB"},
        {"SMB", "nas", "media", "Unknown mount type: SMB"},
        {"", "nas", "media", "Unknown mount type: "},
    };
    for (const auto& c : cases) {
        auto mounted = platform::mount_volume(c.kind, c.host, 0, c.share, "", "");
        ASSERT_FALSE(mounted) << c.kind << " " << c.host << " " << c.share;
        EXPECT_EQ(mounted.error().message(), c.error);
    }
}

TEST(NetworkMountRoot, IsTheFuseRootOrOneShareTopBelowIt) {
    // The root is asked for rather than written down here, and the paths below are built on it, so
    // it has to be absolute for them to mean anything.
    auto root = platform::gvfs_fuse_root();
    ASSERT_TRUE(root.starts_with('/')) << root;
    EXPECT_TRUE(platform::is_network_mount_root(root));
    EXPECT_TRUE(platform::is_network_mount_root(root + "/smb-share:server=nas,share=media"));
    EXPECT_TRUE(platform::is_network_mount_root(root + "/smb-share:server=nas,share=media/"));
    // The ".." is resolved before the depth is judged: this path has three components below the
    // root as written, but only one once "x/.." is gone.
    EXPECT_TRUE(platform::is_network_mount_root(root + "/x/../smb-share:server=nas,share=media"));
    // One level below a share's top is an ordinary folder, and the root's own parent is not a
    // mount root either.
    EXPECT_FALSE(platform::is_network_mount_root(root + "/smb-share:server=nas,share=media/photos"));
    EXPECT_FALSE(platform::is_network_mount_root(stdfs::path(root).parent_path().string()));
    EXPECT_FALSE(platform::is_network_mount_root("relative/gvfs/x"));
}

// The share of tests/servers/smb.sh, reached through GVfs in the test's own session bus.
class SmbMount : public testing::Test {
  protected:
    // A skip raised here also keeps the test body from running, so nothing below needs to check
    // for FUSE again.
    void SetUp() override {
        if (!stdfs::exists("/dev/fuse"))
            GTEST_SKIP() << "no /dev/fuse on this machine: GVfs cannot show shares as folders";
        // Saved connections go to the temporary folder, so this has to be set before the first
        // save.
        h.shell.dir = temp / "config";
        register_all_commands(h.table);
        // The file is put straight on the server's disk, not through the mount. Reading it back
        // below the mount's folder therefore shows that the path really leads to the share.
        stdfs::create_directories(share_disk / "sub");
        std::ofstream(share_disk / "sub" / "x.txt") << "on the share";
    }

    // The share travels in the "bucket" field. "mount_kind" is "smb" for every record, so "kind"
    // alone sets a mounted volume apart from other connections. The name is the id followed by "
    // name", which is how it appears in refusals.
    void save(const std::string& id, const std::string& kind, const std::string& share, const std::string& secret) {
        json::object record{{"id", id},   {"name", id + " name"}, {"kind", kind}, {"host", "127.0.0.1"},
                            {"port", 14445}, {"bucket", share},   {"user", "qv"}, {"mount_kind", "smb"}};
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // statement.
        ASSERT_EQ(call("save_connection", {{"connection", record}, {"secret", secret}}), "ok \"" + id + "\"");
    }
    // Flattens an outcome into one line that a test can compare: "ok" with the JSON answer, or
    // "fail" with the message. An unrecognised command and a missing answer get texts of their
    // own, so neither can pass for a failure the command reported.
    std::string call(const std::string& name, json::object args) {
        auto outcome = h.call(name, std::move(args));
        if (!outcome.recognised)
            return "unknown";
        if (!outcome.answer)
            return "no answer";
        if (outcome.answer->kind == Answer::Kind::Failure)
            return "fail " + outcome.answer->text;
        return "ok " + outcome.answer->text;
    }

    const stdfs::path share_disk = stdfs::path(QV_SMB_STATE) / "share";
    // The folder name GVfs gives this share: the port comes first because it is not the default
    // one, then server and share.
    const std::string top = platform::gvfs_fuse_root() + "/smb-share:port=14445,server=127.0.0.1,share=share";
    test::TempDir temp;
    // Declared after temp and so destroyed before it: the harness goes while the folder it was
    // pointed at still has its owner.
    test::Harness h;
};

TEST_F(SmbMount, MountsOnceWithTheRightPasswordAndGuardsTheSharesTop) {
    // All four name the same server and share. They differ in password, in the path below the
    // share, or in kind, so each difference in the answers below comes from one of these.
    save("wrong", "mount", "share", "not the password");
    save("right", "mount", "share", "smb pw");
    save("deeper", "mount", "/share/sub/", "smb pw");
    save("dav", "webdav", "share", "smb pw");

    EXPECT_EQ(call("mount_status", {{"id", "right"}}), "ok null");
    // The wrong password is tried while nothing is mounted. Mounts are matched by host and share,
    // without credentials, so a mount already in place could hide the refusal. Only the location
    // at the start of the message is fixed; the reason after it is left open.
    auto refused = call("open_mount", {{"id", "wrong"}});
    EXPECT_TRUE(refused.starts_with("fail smb://127.0.0.1:14445/share: ")) << refused;
    EXPECT_EQ(call("mount_status", {{"id", "right"}}), "ok null");
    EXPECT_EQ(call("open_mount", {{"id", "dav"}}), "fail dav name is not a mounted volume");
    EXPECT_EQ(call("open_mount", {{"id", "nosuch"}}), "fail No connection named nosuch");

    ASSERT_EQ(call("open_mount", {{"id", "right"}}), "ok " + json::serialize(json::string(top)));
    std::ifstream through(top + "/sub/x.txt");
    std::string text;
    std::getline(through, text);
    EXPECT_EQ(text, "on the share");

    // Opening a share that is already mounted answers the same folder instead of an error.
    EXPECT_EQ(call("open_mount", {{"id", "right"}}), "ok " + json::serialize(json::string(top)));
    // The path "/share/sub/" leads into the mount that "right" made, so the answer is that mount's
    // folder plus "/sub".
    EXPECT_EQ(call("open_mount", {{"id", "deeper"}}), "ok " + json::serialize(json::string(top + "/sub")));
    EXPECT_EQ(call("mount_status", {{"id", "deeper"}}), "ok " + json::serialize(json::string(top + "/sub")));
    // Its host and share match the mounted volume, yet the answer is null because the connection's
    // kind is not "mount".
    EXPECT_EQ(call("mount_status", {{"id", "dav"}}), "ok null");
    EXPECT_EQ(call("test_connection", {{"id", "right"}}), "ok " + json::serialize(json::string("Mounted at " + top + ".")));

    // The share's top is refused for deleting and for renaming. The check on the server's disk
    // afterwards shows that the refused delete removed nothing.
    EXPECT_EQ(call("delete_permanent", {{"paths", json::array{top}}}), "fail " + top + " is a whole drive");
    EXPECT_EQ(call("rename_path", {{"path", top}, {"newName", "other"}}), "fail Cannot rename root");
    EXPECT_TRUE(stdfs::exists(share_disk / "sub" / "x.txt"));
}

} // namespace
} // namespace qv
