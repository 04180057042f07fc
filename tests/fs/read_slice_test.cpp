// Preview reads: the window arithmetic at its edges, and what is refused without being read.
#include "fixture.hpp"

#include "fs/read_slice.hpp"

#include <limits>

namespace qv::fs {
namespace {

using test::TempDir;
using namespace std::string_literals;

// It serves both as a length meaning "everything from here" and as an offset that makes offset
// plus length overflow 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Built from the iterator range, so zero bytes inside the data are kept and count in the
// comparison.
std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(ReadSlice, ReadsTheWindowAskedForUpToTheEnd) {
    TempDir dir;
    test::write_file(dir / "ten", "0123456789");
    struct Case {
        std::uint64_t offset, len;
        std::string expected;
    };
    // A window starting at or past the end is an empty success, not a failure. The offsets around
    // the largest off_t cover values the system's signed file offset cannot hold. For kMax - 3 and
    // 10 the sum wraps to 6, which lies inside the ten bytes, so an end computed by plain addition
    // would look valid.
    const Case cases[] = {
        {0, 10, "0123456789"},
        {4, 100, "456789"}, // clipped at the end
        {0, 0, ""},
        {3, 0, ""},
        {9, kMax, "9"},
        {10, 5, ""}, // at the end
        {11, 5, ""}, // past it
        {std::uint64_t(std::numeric_limits<off_t>::max()), 1, ""},
        {std::uint64_t(std::numeric_limits<off_t>::max()) + 1, 1, ""},
        {kMax, kMax, ""}, // offset + len does not wrap around to the start
        {kMax - 3, 10, ""},
    };
    for (const auto& c : cases) {
        auto slice = read_slice(dir / "ten", c.offset, c.len);
        ASSERT_TRUE(slice) << c.offset << "+" << c.len << ": " << slice.error().message();
        EXPECT_EQ(text(*slice), c.expected) << c.offset << "+" << c.len;
    }
}

TEST(ReadSlice, CappedAtTwoMebibytes) {
    TempDir dir;
    // Two and a half caps long, so a window starting just past half a cap still has more than one
    // cap of data behind it.
    std::string content(3 * kSliceCap / 2 + kSliceCap, '\0');
    // With i * 7 alone the bytes would repeat every 256. The i / 251 term shifts the pattern, so a
    // read that is 256 bytes off no longer matches.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 251);
    test::write_file(dir / "big", content);
    struct Case {
        std::uint64_t offset, len, expected_size;
    };
    const Case cases[] = {
        {0, kSliceCap + 1, kSliceCap},
        {0, kMax, kSliceCap},
        {kSliceCap / 2 + 3, kMax, kSliceCap},
        {content.size() - 5, kSliceCap, 5},
    };
    for (const auto& c : cases) {
        auto slice = read_slice(dir / "big", c.offset, c.len);
        ASSERT_TRUE(slice) << slice.error().message();
        ASSERT_EQ(slice->size(), c.expected_size) << c.offset;
        EXPECT_EQ(text(*slice), content.substr(c.offset, c.expected_size)) << c.offset;
    }
}

TEST(ReadSlice, OnlyRegularFilesAreRead) {
    TempDir dir;
    test::write_file(dir / "file", "abc");
    test::make_link("file", dir / "link");
    test::make_link("missing", dir / "broken");
    test::make_dir(dir / "folder");
    // No writer ever opens this pipe: opening or reading it would wait for ever.
    test::make_fifo(dir / "fifo");
    struct Case {
        std::string path;
        std::string answer; // the bytes, or the failure text
        bool ok;
    };
    // Names with a scheme are taken as plain relative paths, and "file" is looked up in the
    // working directory, not in the temporary folder. The name with a zero byte must be refused
    // whole: cut at the zero it would name the existing file and answer "abc".
    const Case cases[] = {
        {dir / "link", "abc", true}, // a link to a file shows the file
        {dir / "folder", dir / "folder: Is a directory (os error 21)", false},
        {dir / "fifo", dir / "fifo: not a regular file", false},
        {"/dev/zero", "/dev/zero: not a regular file", false},
        {"/dev/null", "/dev/null: not a regular file", false},
        {dir / "missing", dir / "missing: No such file or directory (os error 2)", false},
        {dir / "broken", dir / "broken: No such file or directory (os error 2)", false},
        {dir / "file/", dir / "file/: Not a directory (os error 20)", false},
        {"drives://", "drives://: No such file or directory (os error 2)", false},
        {"photos://", "photos://: No such file or directory (os error 2)", false},
        {"file", "file: No such file or directory (os error 2)", false},
        {dir / "file\0x"s, dir / "file\0x: Invalid argument (os error 22)"s, false},
    };
    for (const auto& c : cases) {
        auto slice = read_slice(c.path, 0, 100);
        ASSERT_EQ(slice.has_value(), c.ok) << c.path;
        EXPECT_EQ(c.ok ? text(*slice) : slice.error().message(), c.answer);
    }
}

TEST(ReadSlice, SaysAccessIsDeniedToAFileItCannotRead) {
    TempDir dir;
    test::write_file(dir / "secret", "abc");
    ASSERT_EQ(::chmod((dir / "secret").c_str(), 0), 0);
    // Root reads files whatever their mode bits say, so the read runs as an unprivileged user.
    // Text and failure both come back as one string.
    auto answer = test::as_unprivileged(dir.path(), [&] {
        auto slice = read_slice(dir / "secret", 0, 10);
        return slice ? text(*slice) : slice.error().message();
    });
    if (!answer)
        GTEST_SKIP() << "the temporary folder is not reachable for an unprivileged user";
    EXPECT_EQ(*answer, dir / "secret: Permission denied (os error 13)");
}

} // namespace
} // namespace qv::fs
