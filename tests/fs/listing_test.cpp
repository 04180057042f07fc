// Local folder listings on real temporary trees.
#include "fixture.hpp"

#include "base/paths.hpp"
#include "fs/listing.hpp"
#include "platform/posix.hpp"
#include "storage/local_listing.hpp"

#include <boost/json/parse.hpp>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <tuple>

namespace qv::fs {
namespace {

using test::TempDir;
using namespace std::string_literals;

// The tuple holds references into e, so it must be used while the entry lives. Comparing two
// tuples checks the six fields at once.
auto fields(const ListEntry& e) {
    return std::tie(e.name, e.ext, e.is_dir, e.size, e.mtime_ms, e.hidden);
}

// Rows come in no promised order, so the tests look them up by name. A second row with the same
// name fails the test here instead of silently vanishing in the map.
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
        // The nanoseconds are cut, not rounded, to milliseconds: 123'456'789 ns adds 123, giving
        // the expected 1'600'000'000'123.
        test::set_mtime(dir / "plain.TXT", 1'600'000'000, 123'456'789);
        test::make_dir(dir / "sub");
        test::write_file(dir / "sub/inner", "x");
        // The time is set after sub/inner is written, because creating an entry updates its
        // folder's own modification time.
        test::set_mtime(dir / "sub", 1'500'000'000);
        test::make_dir(dir / "sub.d");
        test::set_mtime(dir / "sub.d", 1'500'000'000);
        test::write_file(dir / ".hidden", "");
        test::set_mtime(dir / ".hidden", 1'000);
        test::make_link("sub", dir / "link-dir");
        // This time must land on the link itself: the expected rows give link-dir
        // 1'400'000'000'000 while its target sub keeps 1'500'000'000'000.
        test::set_mtime(dir / "link-dir", 1'400'000'000);
        test::make_link("plain.TXT", dir / "link-file.JPG");
        test::set_mtime(dir / "link-file.JPG", 1'400'000'000);
        test::make_link("missing", dir / "broken.lnk");
        test::set_mtime(dir / "broken.lnk", 1'400'000'000);
        // The byte 0xff is not valid UTF-8. The expected row shows it as U+F7FF, a character that
        // keeps the byte's value in its low eight bits.
        test::write_file(dir / "bad\xff.TXT", "12");
        test::set_mtime(dir / "bad\xff.TXT", 1'000);
        test::write_file(dir / "old.txt", "1234");
        // A negative time is expected as 0 in the row, not as -1'000'000.
        test::set_mtime(dir / "old.txt", -1'000);
        // Opening a FIFO for reading normally blocks until a writer appears, so a listing that
        // opened its entries that way would hang here.
        test::make_fifo(dir / "fifo");
        test::set_mtime(dir / "fifo", 1'000);
    }
};

TEST(LocalListing, RowsOfEveryKindOfEntry) {
    Tree tree;
    auto listing = list_dir(tree.dir.path());
    ASSERT_TRUE(listing) << listing.error().message();

    // The values follow the order name, ext, is_dir, size, mtime_ms, hidden. The link sizes can be
    // counted by hand: "plain.TXT" has 9 bytes and "missing" has 7.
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
    // The count catches surplus rows, such as "." or "..", which the loop below would not notice
    // because it looks only for wanted names.
    EXPECT_EQ(rows.size(), std::size(expected));
    for (const auto& want : expected) {
        auto it = rows.find(want.name);
        ASSERT_NE(it, rows.end()) << want.name;
        EXPECT_EQ(fields(it->second), fields(want)) << want.name;
    }
}

TEST(LocalListing, GivesTheVolumeFreeAndTotalBytes) {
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
    // Cuts the last component, so "/tmp/abc" gives "/tmp". This relies on the temporary path being
    // canonical, without a trailing slash, and at least two levels deep.
    const std::string above = root.substr(0, root.rfind('/'));
    struct Case {
        std::string given, path, parent;
    };
    // Covers trailing and doubled slashes, dot components and links. The root has no folder above
    // it, so its parent is the drive list, while "/usr" still has "/" as its parent.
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

TEST(LocalListing, SaysWhyAFolderCannotBeListed) {
    Tree tree;
    const std::string root = tree.dir.path();
    struct Case {
        std::string given, error;
    };
    // Which path the message carries depends on the step that fails. "plain.TXT/" fails while
    // being resolved, because the trailing slash demands a folder, so the text stays as given.
    // "./plain.TXT" resolves first and fails afterwards, so the message drops the "./".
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
        // Both sides are compared as whole strings, so in the last case the NUL byte and the text
        // behind it must survive in the message. The s suffix on the literals keeps them from
        // ending at that NUL.
        EXPECT_EQ(listing.error().message(), c.error);
    }
}

TEST(LocalListing, SaysAccessIsDeniedToAFolderItCannotRead) {
    TempDir dir;
    test::make_dir(dir / "locked");
    test::write_file(dir / "locked/x", "");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    const std::string locked = dir / "locked";

    // Root passes permission checks that stop other users, so the listing has to run unprivileged
    // to be refused. Both outcomes are joined into one text, a line for each.
    auto answer = test::as_unprivileged(dir.path(), [&] {
        auto inside = list_dir(locked);
        // Passing through locked needs search permission on it, so this path already fails while
        // it is resolved, before the ".." can lead back.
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

// The answer text a local listing is written as, held to the records' own writer.
namespace qv::fs {
namespace {

using test::TempDir;
using namespace std::string_literals;

// Names that take every path through the text: escapes, control and invalid bytes, the name form's
// own characters, non-ASCII extensions, drive-like prefixes and the longest name a folder may hold.
const std::string kTrickyNames[] = {
    "quote\"d.Txt",
    "back\\slash.TXT",
    "both\\\"",
    "ctl\x01\x1f.c",
    "new\nline",
    "tab\there.md",
    "del\x7f.x",
    "bad\xff.TXT",
    "lone\xc3",
    "\xef\x9e\x80-looks-like-a-byte",
    "Ünïcødé ✓ 名前.TXT",
    "MIXED.ÖL",
    "C:.TXT",
    "C:name.JPG",
    "x..",
    ".hidden.Tar",
    ".profile",
    "trailing.",
    "space name .txt",
    std::string(251, 'a') + ".Txt",
    std::string(120, '"') + std::string(135, '\x02'),
};

void make_tricky_entries(const TempDir& dir) {
    // File number i holds i bytes, so each of these rows has a different size and a size attached
    // to the wrong name shows up in the text.
    for (std::size_t i = 0; i < std::size(kTrickyNames); ++i)
        test::write_file(dir / kTrickyNames[i], std::string(i, 'x'));
    test::make_dir(dir / "Folder.With.Dots");
    test::make_link("Folder.With.Dots", dir / "link-dir.LNK");
    test::make_link(kTrickyNames[0], dir / "link-file.JPG");
    test::make_link("missing", dir / "broken.lnk");
    // A link to itself exists as an entry, but following it fails with a loop error, unlike
    // broken.lnk, whose target is simply absent.
    test::make_link("loop", dir / "loop");
    test::make_fifo(dir / "fifo");
}

Result<storage::LocalRows> read_rows(const std::string& folder) {
    // O_DIRECTORY makes the open fail for anything but a folder. The rows are then read through
    // the open descriptor, not by path.
    auto opened = TRY(posix::open(folder, O_RDONLY | O_DIRECTORY));
    return storage::LocalRows::read(opened);
}

// The rows' text inside each kind of frame, against the records' writer given the same listing.
void expect_text_of_records(const storage::LocalRows& rows, const std::string& what) {
    // This frame leaves the parent and both byte counts unset, which must come out as null, and
    // its path needs escaping.
    Listing bare;
    bare.path = "/a \"quoted\" \\ folder\x01";
    Listing full;
    full.path = "/plain";
    full.parent = "drives://";
    // The largest unsigned 64-bit value, which a writer going through signed numbers would get
    // wrong. The free_bytes of 0 below must be written as 0, not as null like an unset count.
    full.walk_ms = 18446744073709551615u;
    full.free_bytes = 0;
    full.total_bytes = 123456789;
    for (Listing frame : {bare, full}) {
        // The rows' own writer gets the frame without entries and supplies them itself. Only
        // afterwards are they put into the frame for the records' writer, so the two texts are
        // made independently.
        auto written = rows.listing_text(frame);
        frame.entries = rows.entries();
        EXPECT_EQ(written.text, json_text::to_text(frame)) << what << " in " << frame.path;
    }
}

TEST(LocalListingText, IsTheRecordsOwnText) {
    TempDir tricky;
    make_tricky_entries(tricky);
    TempDir empty;
    struct Case {
        const char* what;
        std::string folder;
        std::size_t rows;
    };
    // The 6 are what make_tricky_entries adds beside the named files: one folder, four links and a
    // FIFO. With 21 names that makes 27 rows, so the broken and looping links must be listed too.
    const Case cases[] = {
        {"names, links and other entries", tricky.path(), std::size(kTrickyNames) + 6},
        {"an empty folder", empty.path(), 0},
    };
    for (const auto& c : cases) {
        auto rows = read_rows(c.folder);
        ASSERT_TRUE(rows) << c.what;
        EXPECT_EQ(rows->entries().size(), c.rows) << c.what;
        expect_text_of_records(*rows, c.what);
    }
}

TEST(LocalListingText, WritesRowsWithOddNamesAndTimesExactly) {
    TempDir dir;
    test::write_file(dir / "Q\"\\\x01\xff.TXT", "abc");
    test::set_mtime(dir / "Q\"\\\x01\xff.TXT", 1'600'000'000, 123'456'789);
    test::make_dir(dir / ".d.X");
    // Five seconds before 1970 must be written as 0. The name also starts with a dot and contains
    // another, yet as a folder it is hidden with an empty extension.
    test::set_mtime(dir / ".d.X", -5);
    auto rows = read_rows(dir.path());
    ASSERT_TRUE(rows);
    Listing frame;
    frame.path = "/p";
    auto text = rows->listing_text(frame).text;
    const std::string file_row =
        R"({"name":"Q\"\\\u0001)" "\uF7FF" R"(.TXT","ext":"txt","is_dir":false,"size":3,"mtime_ms":1600000000123,"hidden":false})";
    const std::string dir_row = R"({"name":".d.X","ext":"","is_dir":true,"size":0,"mtime_ms":0,"hidden":true})";
    const std::string head = R"({"path":"/p","parent":null,"entries":[)";
    const std::string tail = R"(],"walk_ms":0,"free_bytes":null,"total_bytes":null})";
    // The rows come in the folder's own order.
    EXPECT_TRUE(text == head + file_row + "," + dir_row + tail || text == head + dir_row + "," + file_row + tail)
        << text;
}

// The names of a folder in the order the system gives them, in their name form.
std::vector<std::string> names_in_folder_order(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    EXPECT_NE(dir, nullptr);
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        // The view points into the entry readdir returned, which a later readdir may overwrite, so
        // the name is converted before the loop goes on.
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name_text(name));
    }
    ::closedir(dir);
    return names;
}

// Enough entries, and enough text, for the helper threads to read the facts and write the text.
TEST(LocalListingText, LargeFoldersReadOnSeveralThreads) {
    TempDir dir;
    std::map<std::string, std::string> expected; // name form -> "size is_dir"
    // With this filler an ordinary name is about 240 bytes long. The other fields add some 80
    // bytes to each row, so 15,000 rows come to well over the 4 MiB checked below.
    const std::string long_part(230, 'n');
    for (int i = 0; i < 15'000; ++i) {
        std::string name = "f" + std::to_string(i) + long_part + (i % 7 == 0 ? ".TXT" : ".dat");
        // Every thousandth entry takes a tricky name plus its number, such as name 3 with "3000".
        // The loop stops at name 14. The last two names are already 255 bytes long, so a loop
        // reaching 19'000 would ask for names most file systems refuse.
        if (i % 1'000 == 0)
            name = kTrickyNames[(i / 1'000) % std::size(kTrickyNames)] + std::to_string(i);
        // Picks six folders: 1, 2'501, 5'001, 7'501, 10'001 and 12'501. None is a multiple of
        // 1'000, so they keep ordinary names, and entry 1 is the target of link-to-dir below.
        if (i % 2'500 == 1) {
            test::make_dir(dir / name);
            expected[name_text(name)] = "0 dir";
            continue;
        }
        // Sizes run from 0 to 12 and start again, so neighbouring files differ and facts mixed up
        // between threads would be noticed.
        test::write_file(dir / name, std::string(static_cast<std::size_t>(i % 13), 'x'));
        expected[name_text(name)] = std::to_string(i % 13) + " file";
    }
    test::make_link(kTrickyNames[0] + "0", dir / "link-to-file");
    // The link's size is the length of its target text: 11 bytes of the first tricky name plus the
    // "0" added for entry 0, so 12.
    expected["link-to-file"] = std::to_string(kTrickyNames[0].size() + 1) + " file";
    test::make_link("f1" + long_part + ".dat", dir / "link-to-dir");
    expected["link-to-dir"] = "0 dir";

    auto rows = read_rows(dir.path());
    ASSERT_TRUE(rows);
    auto entries = rows->entries();
    std::vector<std::string> names;
    std::map<std::string, std::string> seen;
    for (const auto& e : entries) {
        names.push_back(e.name);
        EXPECT_TRUE(seen.emplace(e.name, std::to_string(e.size) + (e.is_dir ? " dir" : " file")).second) << e.name;
    }
    // The map comparison finds missing, extra or wrong rows but ignores order. The next check
    // compares order with a separate read of the unchanged folder, so rows gathered by several
    // threads must be put back in sequence.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(names, names_in_folder_order(dir.path()));
    auto text = rows->listing_text(Listing{}).text;
    EXPECT_GT(text.size(), 4u * 1024 * 1024) << "the text is written on one thread only";
    expect_text_of_records(*rows, "a large folder");
}

// A folder that may be read but whose entries may not be looked at: no rows, as when every entry
// vanished between the folder's read and the look at it.
TEST(LocalListingText, EntriesThatCannotBeLookedAtHaveNoRows) {
    TempDir dir;
    struct Case {
        const char* what;
        int entries;
    };
    // The same outcome is wanted for both sizes, so the small and the threaded reading must treat
    // refused entries alike.
    const Case cases[] = {{"a few", 3}, {"enough for the helper threads", 6'000}};
    for (const auto& c : cases) {
        std::string folder = dir / ("shut-" + std::to_string(c.entries));
        test::make_dir(folder);
        for (int i = 0; i < c.entries; ++i)
            test::write_file(folder + "/f" + std::to_string(i), "x");
        // Mode 0744 gives other users read permission without search permission: they can read the
        // names in the folder, but looking at any entry is refused.
        ASSERT_EQ(::chmod(folder.c_str(), 0744), 0);
        auto answer = test::as_unprivileged(dir.path(), [&] {
            auto rows = read_rows(folder);
            if (!rows)
                return rows.error().message();
            Listing frame;
            frame.path = "/shut";
            auto text = rows->listing_text(frame).text;
            frame.entries = rows->entries();
            // The comparison with the records' writer happens inside the unprivileged call. The
            // "differs: " prefix carries a mismatch out, where it fails the comparison with the
            // expected text.
            return text == json_text::to_text(frame) ? text : "differs: " + text;
        });
        if (!answer)
            GTEST_SKIP() << "the temporary folder is not reachable for an unprivileged user";
        EXPECT_EQ(*answer, R"({"path":"/shut","parent":null,"entries":[],"walk_ms":0,"free_bytes":null,"total_bytes":null})")
            << c.what;
    }
}

// Entries removed while the folder is read: whatever is listed is listed once and whole, and what
// stays is always listed.
TEST(LocalListingText, EntriesRemovedWhileTheFolderIsRead) {
    TempDir dir;
    constexpr int kEach = 8'000;
    // Creating the two kinds in turn mixes them, and their sizes of 1 and 0 bytes let the checks
    // below tell whether a row carries the facts of its own file.
    for (int i = 0; i < kEach; ++i) {
        test::write_file(dir / ("keep-" + std::to_string(i)), "k");
        test::write_file(dir / ("gone-" + std::to_string(i)), "");
    }
    std::atomic<bool> removing = true;
    std::thread remover([&] {
        for (int i = 0; i < kEach; ++i)
            ::unlink((dir / ("gone-" + std::to_string(i))).c_str());
        removing = false;
    });
    int listed = 0;
    // The body runs before the flag is tested, so at least one listing is checked even if the
    // remover finishes first.
    do {
        auto text = list_dir_text(dir.path());
        ASSERT_TRUE(text) << text.error().message();
        auto listing = boost::json::parse(text->text);
        std::set<std::string> names;
        int kept = 0;
        for (const auto& row : listing.at("entries").as_array()) {
            std::string name(row.at("name").as_string());
            EXPECT_TRUE(names.insert(name).second) << name << " listed twice";
            bool keep = name.starts_with("keep-");
            EXPECT_TRUE(keep || name.starts_with("gone-")) << name;
            EXPECT_EQ(row.at("size").as_int64(), keep ? 1 : 0) << name;
            kept += keep;
        }
        // A "gone-" row may or may not appear, depending on timing, so only the kept files have a
        // fixed count.
        EXPECT_EQ(kept, kEach);
        ++listed;
    } while (removing);
    // The thread uses dir and removing by reference, so it must end before they go out of scope.
    remover.join();
    EXPECT_GT(listed, 0);
}

// The command's text and the records' listing of the same folder.
TEST(LocalListingText, ListDirTextIsTheListingsText) {
    TempDir dir;
    make_tricky_entries(dir);
    // The added "/./" means both functions must clean up the path, and the comparison below then
    // covers the path they write.
    auto text = list_dir_text(dir.path() + "/./");
    auto listing = list_dir(dir.path() + "/./");
    ASSERT_TRUE(text && listing);
    // The two reads may differ in their time and in the free space of a busy disk; all else is the same.
    auto parsed = boost::json::parse(text->text).as_object();
    // Copying these two values from the text into the listing leaves path, parent, rows, their
    // order and total_bytes to match byte for byte. to_number throws on null, so the free space
    // must be present.
    listing->walk_ms = parsed.at("walk_ms").to_number<std::uint64_t>();
    listing->free_bytes = parsed.at("free_bytes").to_number<std::uint64_t>();
    EXPECT_EQ(text->text, json_text::to_text(*listing));

    auto missing = list_dir_text(dir.path() + "/missing");
    ASSERT_FALSE(missing);
    // The message must be the same as list_dir gives: the path as given, followed by the system's
    // reason.
    EXPECT_EQ(missing.error().message(), dir.path() + "/missing: No such file or directory (os error 2)");
}

} // namespace
} // namespace qv::fs
