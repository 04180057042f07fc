// Trees deeper than the descriptors the process may hold, copied and moved through the one runner.
#include "xfer/local_copy.hpp"
#include "xfer/local_transfer.hpp"

#include "../fs/fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::xfer {
namespace {

using test::TempDir;

const Progress kQuiet = [](TransferContext&, const std::string&) {};

bool exists_no_follow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Lowers the number of descriptors this process may hold for one scope.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = soft;
        m_set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_old); }
    bool set() const { return m_set; }

  private:
    rlimit m_old{};
    bool m_set = false;
};

// How many levels of the chain of folders "d" below `root` hold "f.txt" with `content`.
int levels_holding(const std::string& root, std::string_view content) {
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int holding = 0;
    while (folder >= 0) {
        int below = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = below;
        if (folder < 0)
            break;
        char read_back[16] = {};
        int file = ::openat(folder, "f.txt", O_RDONLY | O_CLOEXEC);
        if (file >= 0 && ::read(file, read_back, sizeof read_back - 1) >= 0 && content == read_back)
            ++holding;
        if (file >= 0)
            ::close(file);
    }
    return holding;
}

// A tree deeper than the descriptors the process may hold is copied and moved whole: the walk holds
// a bounded number of folders open, whatever the depth.
TEST(LocalCopy, TreesDeeperThanTheDescriptorLimitGoWhole) {
    constexpr int kLevels = 2000;
    TempDir dir;
    for (const char* folder : {"src", "copy"})
        test::make_dir(dir / folder);
    // One-letter names keep every path of the copy within the system's path length limit.
    test::make_deep_tree(dir / "src", kLevels, "new", "d");
    {
        DescriptorLimit limit(96);
        ASSERT_TRUE(limit.set());
        TransferContext copying;
        auto copied = copy_tree_local(dir / "src", dir / "copy", copying, kQuiet);
        EXPECT_TRUE(copied) << copied.error().message();
        EXPECT_EQ(copying.done_files, static_cast<std::uint64_t>(kLevels));
        EXPECT_EQ(levels_holding(dir / "copy", "new"), kLevels);
        // Onto its own copy: the move merges level by level and replaces the file at each.
        TransferContext moving;
        auto moved = move_tree_local(dir / "src", dir / "copy", moving, kQuiet);
        EXPECT_TRUE(moved) << moved.error().message();
        EXPECT_EQ(moving.done_files, static_cast<std::uint64_t>(kLevels));
    }
    EXPECT_EQ(levels_holding(dir / "copy", "new"), kLevels);
    // Every emptied source folder went with the move.
    EXPECT_FALSE(exists_no_follow(dir / "src"));
    // NOTE: removed by a tool that goes by folder handle: removing a tree this deep path by path
    // takes longer than the copy itself.
    EXPECT_EQ(std::system(("rm -rf -- '" + (dir / "copy") + "'").c_str()), 0);
}

} // namespace
} // namespace qv::xfer
