// Folder sizes on real temporary trees: what counts, what is skipped, and that nothing is followed.
#include "fixture.hpp"

#include "fs/dir_size.hpp"

namespace qv::fs {
namespace {

// A local walk never fails: whatever cannot be read counts nothing.
DirSize local_size(std::string_view path) { return dir_size(path).value(); }

using test::TempDir;

// a.txt (10 bytes), .DS_Store (6), sub/b.txt (5), and links, a loop, a pipe and an outside folder that
// must all add nothing.
struct Tree {
    TempDir outside;
    TempDir dir;
    Tree() {
        test::write_file(outside / "big", std::string(1000, 'x'));
        test::write_file(dir / "a.txt", "0123456789");
        test::write_file(dir / ".DS_Store", "123456");
        test::make_dir(dir / "sub");
        test::write_file(dir / "sub/b.txt", "01234");
        test::make_dir(dir / "sub/empty");
        test::make_link(outside.path(), dir / "to-outside");
        test::make_link("a.txt", dir / "to-file");
        test::make_link(".", dir / "sub/loop");
        test::make_link("ping", dir / "pong");
        test::make_link("pong", dir / "ping");
        test::make_link("missing", dir / "broken");
        test::make_fifo(dir / "fifo");
    }
};

TEST(DirSize, CountsFilesAndBytesBelowAFolder) {
    Tree tree;
    const std::string root = tree.dir.path();
    struct Case {
        std::string path;
        std::uint64_t files, bytes;
    };
    const Case cases[] = {
        {root, 2, 15},
        {root + "/", 2, 15},
        {root + "/sub", 1, 5},
        {root + "/a.txt", 1, 10},     // a file counts as itself
        {root + "/to-outside", 0, 0}, // a link counts nothing, whatever it leads to
        {root + "/to-file", 0, 0},
        {root + "/sub/loop", 0, 0},
        {root + "/.DS_Store", 0, 0},
        {root + "/fifo", 0, 0}, // a pipe holds no bytes and is never opened
        {root + "/missing", 0, 0},
        {"drives://", 0, 0},
        {"photos://", 0, 0},
        {"sub", 0, 0}, // relative: not resolved against the working folder
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        auto size = local_size(c.path);
        EXPECT_EQ(size.files, c.files) << c.path;
        EXPECT_EQ(size.bytes, c.bytes) << c.path;
    }
}

TEST(DirSize, PseudoFileSystemsAreNotWalked) {
    // /proc and /sys hold many regular files; walking them would count some.
    for (const char* path : {"/proc", "/proc/", "/sys", "/sys/kernel"}) {
        auto size = local_size(path);
        EXPECT_EQ(size.files, 0u) << path;
        EXPECT_EQ(size.bytes, 0u) << path;
    }
}

TEST(DirSize, UnreadableFolderIsLeftOutSilently) {
    TempDir dir;
    test::write_file(dir / "a.txt", "0123456789");
    test::make_dir(dir / "locked");
    test::write_file(dir / "locked/c.txt", "0123456");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);

    auto answer = test::as_unprivileged(dir.path(), [&] {
        auto size = local_size(dir.path());
        return std::to_string(size.files) + " " + std::to_string(size.bytes);
    });
    if (!answer)
        GTEST_SKIP() << "the temporary folder is not reachable for an unprivileged user";
    EXPECT_EQ(*answer, "1 10");
}

} // namespace
} // namespace qv::fs

namespace qv::fs {
namespace {

// 2,000 levels, far past the path length limit: every file is counted, and the walk holds only a
// few descriptors whatever the depth.
TEST(DirSize, DeepTreesAreCountedWhole) {
    TempDir dir;
    test::make_deep_tree(dir.path(), 2000, "abc");
    auto size = local_size(dir.path());
    EXPECT_EQ(size.files, 2000u);
    EXPECT_EQ(size.bytes, 6000u);
}

} // namespace
} // namespace qv::fs
