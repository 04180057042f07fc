// Local folder listings on real temporary trees.
#include "fixture.hpp"

#include "fs/listing.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace qv::fs {
namespace {

using test::TempDir;
using namespace std::string_literals;

auto fields(const ListEntry& e) {
    return std::tie(e.name, e.ext, e.is_dir, e.size, e.mtime_ms, e.hidden);
}

std::map<std::string, ListEntry> by_name(const std::vector<ListEntry>& entries) {
    std::map<std::string, ListEntry> rows;
    for (const auto& e : entries)
        EXPECT_TRUE(rows.emplace(e.name, e).second) << "row listed twice: " << e.name;
    return rows;
}

// The fixture every listing test reads.
struct Tree {
    TempDir dir;
    Tree() {
        test::write_file(dir / "plain.TXT", "hello");
        test::set_mtime(dir / "plain.TXT", 1'600'000'000, 123'456'789);
        test::make_dir(dir / "sub");
        test::write_file(dir / "sub/inner", "x");
        test::set_mtime(dir / "sub", 1'500'000'000);
        test::make_dir(dir / "sub.d");
        test::set_mtime(dir / "sub.d", 1'500'000'000);
        test::write_file(dir / ".hidden", "");
        test::set_mtime(dir / ".hidden", 1'000);
        test::make_link("sub", dir / "link-dir");
        test::set_mtime(dir / "link-dir", 1'400'000'000);
        test::make_link("plain.TXT", dir / "link-file.JPG");
        test::set_mtime(dir / "link-file.JPG", 1'400'000'000);
        test::make_link("missing", dir / "broken.lnk");
        test::set_mtime(dir / "broken.lnk", 1'400'000'000);
        test::write_file(dir / "bad\xff.TXT", "12");
        test::set_mtime(dir / "bad\xff.TXT", 1'000);
        test::write_file(dir / "old.txt", "1234");
        test::set_mtime(dir / "old.txt", -1'000);
        test::make_fifo(dir / "fifo");
        test::set_mtime(dir / "fifo", 1'000);
    }
};

TEST(LocalListing, RowsOfEveryKindOfEntry) {
    Tree tree;
    auto listing = list_dir(tree.dir.path());
    ASSERT_TRUE(listing) << listing.error().message();

    const ListEntry expected[] = {
        {"plain.TXT", "txt", false, 5, 1'600'000'000'123, false},
        {"sub", "", true, 0, 1'500'000'000'000, false},
        {"sub.d", "", true, 0, 1'500'000'000'000, false}, // folders never have an extension
        {".hidden", "", false, 0, 1'000'000, true},
        // Links: a link to a folder is a folder row, with the link's own time.
        {"link-dir", "", true, 0, 1'400'000'000'000, false},
        // A link to a file is a file row with the link's own size (the length of its target text).
        {"link-file.JPG", "jpg", false, 9, 1'400'000'000'000, false},
        {"broken.lnk", "lnk", false, 7, 1'400'000'000'000, false},
        {"bad\uF7FF.TXT", "txt", false, 2, 1'000'000, false}, // the name form: its bytes come back
        {"old.txt", "txt", false, 4, 0, false}, // before 1970
        {"fifo", "", false, 0, 1'000'000, false},
    };
    auto rows = by_name(listing->entries);
    EXPECT_EQ(rows.size(), std::size(expected));
    for (const auto& want : expected) {
        auto it = rows.find(want.name);
        ASSERT_NE(it, rows.end()) << want.name;
        EXPECT_EQ(fields(it->second), fields(want)) << want.name;
    }
}

TEST(LocalListing, VolumeFigures) {
    Tree tree;
    auto listing = list_dir(tree.dir.path());
    ASSERT_TRUE(listing);
    ASSERT_TRUE(listing->free_bytes);
    ASSERT_TRUE(listing->total_bytes);
    EXPECT_GT(*listing->total_bytes, 0u);
    EXPECT_LE(*listing->free_bytes, *listing->total_bytes);
}

TEST(LocalListing, CanonicalPathAndParent) {
    Tree tree;
    const std::string root = tree.dir.path();
    const std::string above = root.substr(0, root.rfind('/'));
    struct Case {
        std::string given, path, parent;
    };
    const Case cases[] = {
        {root, root, above},
        {root + "/", root, above},
        {root + "/sub/.", root + "/sub", root},
        {root + "/sub/../sub/", root + "/sub", root},
        {root + "//sub", root + "/sub", root},
        {root + "/link-dir", root + "/sub", root}, // links resolved
        {"/", "/", "drives://"},
        {"//", "/", "drives://"},
        {"/usr", "/usr", "/"},
    };
    for (const auto& c : cases) {
        auto listing = list_dir(c.given);
        ASSERT_TRUE(listing) << c.given << ": " << listing.error().message();
        EXPECT_EQ(listing->path, c.path) << c.given;
        EXPECT_EQ(listing->parent, c.parent) << c.given;
    }
}

TEST(LocalListing, Failures) {
    Tree tree;
    const std::string root = tree.dir.path();
    struct Case {
        std::string given, error;
    };
    const Case cases[] = {
        // Cannot be resolved: the path as given.
        {root + "/missing", root + "/missing: No such file or directory (os error 2)"},
        {root + "/sub/../missing/", root + "/sub/../missing/: No such file or directory (os error 2)"},
        {root + "/broken.lnk", root + "/broken.lnk: No such file or directory (os error 2)"},
        {root + "/plain.TXT/", root + "/plain.TXT/: Not a directory (os error 20)"},
        // Resolved but not a folder: the canonical path. A FIFO answers at once.
        {root + "/./plain.TXT", root + "/plain.TXT: Not a directory (os error 20)"},
        {root + "/link-file.JPG", root + "/plain.TXT: Not a directory (os error 20)"},
        {root + "/fifo", root + "/fifo: Not a directory (os error 20)"},
        // Refused before the disk is touched.
        {"", ": No such file or directory (os error 2)"},
        {"Photos://", "Photos://: No such file or directory (os error 2)"},
        {"drives://C:", "drives://C:: No such file or directory (os error 2)"},
        {"sub", "sub: No such file or directory (os error 2)"},
        {root + "\0/x"s, root + "\0/x: Invalid argument (os error 22)"s},
    };
    for (const auto& c : cases) {
        auto listing = list_dir(c.given);
        ASSERT_FALSE(listing) << c.given;
        EXPECT_EQ(listing.error().message(), c.error);
    }
}

TEST(LocalListing, AccessDenied) {
    TempDir dir;
    test::make_dir(dir / "locked");
    test::write_file(dir / "locked/x", "");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    const std::string locked = dir / "locked";

    auto answer = test::as_unprivileged(dir.path(), [&] {
        auto inside = list_dir(locked);
        auto through = list_dir(locked + "/x/..");
        return (inside ? std::string("listed") : inside.error().message()) + "\n" +
               (through ? std::string("listed") : through.error().message());
    });
    if (!answer)
        GTEST_SKIP() << "the temporary folder is not reachable for an unprivileged user";
    // Enumeration refused: the canonical path; resolution refused: the path as given.
    EXPECT_EQ(*answer, locked + ": Permission denied (os error 13)\n" + locked +
                           "/x/..: Permission denied (os error 13)");
}

} // namespace
} // namespace qv::fs
