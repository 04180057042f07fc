// Archive folders through the file commands: listing rows and forms, folder sizes, preview reads,
// and temp_extract as the page calls it.
#include "zip_writer.hpp"

#include "../app/test_shell.hpp"
#include "../fs/fixture.hpp"
#include "app/command_groups.hpp"
#include "fs/fs.hpp"
#include "fs/read_slice.hpp"

#include <boost/json/parse.hpp>

#include <fstream>
#include <sstream>

namespace qv {
namespace {

using test::TempDir;
using test::ZipWriter;
namespace json = boost::json;

// Drives archive folders through the same file functions and commands that serve plain disk
// folders, where a path such as t.zip!/docs names a folder inside a zip. The fixture class writes
// a fresh zip for its tests and compares listings as plain rows, while the slice and command tests
// read prepared archives under kFixtures. The last test goes through the command table with a
// windowless harness, so it also pins the JSON text, the byte answers and the failure texts.
const std::string kFixtures = QV_ZIP_FIXTURES;

// The listing fixture: b.txt, a/x.txt, C/y.txt and a stored folder c/.
class ArchiveFolders : public ::testing::Test {
  protected:
    // Only c/ has an entry of its own. C, a, a/deeper, docs and docs/sub exist merely as prefixes
    // of member names, so a listing has to derive their rows from those names.
    void SetUp() override {
        ZipWriter w;
        w.add({.name = "b.txt", .data = "bee"});
        w.add({.name = "a/x.txt", .data = "ex", .method = 8});
        w.add({.name = "C/y.txt", .data = "why"});
        w.add({.name = "c/", .data = ""});
        w.add({.name = "a/deeper/.hidden", .data = "h"});
        w.add({.name = "docs/one.TXT", .data = "1234567890"});
        w.add({.name = "docs/sub/two", .data = "12345"});
        w.add({.name = "docs2/x", .data = "12345678901234567890"});
        test::write_file(zip, w.finish());
    }

    // The compared part of a listing entry. The defaulted equality lets whole row vectors be
    // checked at once, order included.
    struct Row {
        std::string name, ext;
        bool is_dir;
        std::uint64_t size;
        bool hidden;
        bool operator==(const Row&) const = default;
    };
    // Besides copying, checks that each entry reports a modification time of 0. The check is an
    // EXPECT, so a mismatch fails the test but the rows are still returned for comparison.
    static std::vector<Row> rows(const fs::Listing& listing) {
        std::vector<Row> out;
        for (const auto& e : listing.entries) {
            EXPECT_EQ(e.mtime_ms, 0u) << e.name;
            out.push_back({e.name, e.ext, e.is_dir, e.size, e.hidden});
        }
        return out;
    }

    // Must stay declared before zip, whose initializer uses it.
    TempDir dir;
    std::string zip = dir / "t.zip";
};

// Byte order puts "C" (0x43) before "a" (0x61) and keeps C and c as two folders. Files follow all
// folders, so b.txt comes last although its name sorts before "docs".
TEST_F(ArchiveFolders, TopListsFoldersInByteOrderThenFiles) {
    auto listing = fs::list_dir(zip + "!");
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(listing->path, zip + "!");
    // Going up from the archive's top leads to the disk folder that holds the zip.
    EXPECT_EQ(listing->parent, dir.path());
    EXPECT_FALSE(listing->free_bytes);
    EXPECT_FALSE(listing->total_bytes);
    EXPECT_EQ(rows(*listing), (std::vector<Row>{{"C", "", true, 0, false},
                                                {"a", "", true, 0, false},
                                                {"c", "", true, 0, false},
                                                {"docs", "", true, 0, false},
                                                {"docs2", "", true, 0, false},
                                                {"b.txt", "txt", false, 3, false}}));
}

TEST_F(ArchiveFolders, InnerFoldersAndTheirParents) {
    struct Case {
        std::string path, shown, parent;
        std::vector<Row> rows;
    };
    // Sizes are the unpacked ones: x.txt is deflated yet counts 2 bytes. The extension is
    // lowercased while the name keeps its case (one.TXT gives txt), and the leading dot of .hidden
    // marks a hidden file without making an extension.
    const Case cases[] = {
        {zip + "!/a",
         zip + "!/a",
         zip + "!",
         {{"deeper", "", true, 0, false}, {"x.txt", "txt", false, 2, false}}},
        {zip + "!\\a\\",
         zip + "!/a",
         zip + "!",
         {{"deeper", "", true, 0, false}, {"x.txt", "txt", false, 2, false}}},
        {zip + "!/a/deeper", zip + "!/a/deeper", zip + "!/a", {{".hidden", "", false, 1, true}}},
        {zip + "!/c", zip + "!/c", zip + "!", {}},
        {zip + "!/nothing/here", zip + "!/nothing/here", zip + "!/nothing", {}},
        {zip + "!/A", zip + "!/A", zip + "!", {}}, // letter case counts
        {zip + "!/docs",
         zip + "!/docs",
         zip + "!",
         {{"sub", "", true, 0, false}, {"one.TXT", "txt", false, 10, false}}},
    };
    for (const auto& c : cases) {
        auto listing = fs::list_dir(c.path);
        ASSERT_TRUE(listing) << c.path << ": " << listing.error().message();
        EXPECT_EQ(listing->path, c.shown);
        EXPECT_EQ(listing->parent, c.parent) << c.path;
        EXPECT_EQ(rows(*listing), c.rows) << c.path;
    }
}

// Counts go through all levels below the folder: docs has one.TXT with 10 bytes and sub/two with
// 5, giving 2 files and 15 bytes. A folder with no members gives zeros, not an error.
TEST_F(ArchiveFolders, SizesFollowTheFolderPrefix) {
    struct Case {
        std::string path;
        std::uint64_t files, bytes;
    };
    const Case cases[] = {
        {zip + "!/docs", 2, 15},                     // docs2/x is not under docs
        {zip + "!", 7, 3 + 2 + 3 + 1 + 10 + 5 + 20}, // the stored folder c/ is no file
        {zip + "!/a", 2, 3},
        {zip + "!/missing", 0, 0},
    };
    for (const auto& c : cases) {
        auto size = fs::dir_size(c.path);
        ASSERT_TRUE(size) << c.path << ": " << size.error().message();
        EXPECT_EQ(size->files, c.files) << c.path;
        EXPECT_EQ(size->bytes, c.bytes) << c.path;
    }
}

TEST(ArchiveSlices, WindowsOfADeflatedMember) {
    const std::string text = test::read_file(kFixtures + "/tree/big.txt");
    // Keeps the offset 100000 with length 10 strictly inside the text, so that case tests a full
    // window.
    ASSERT_GT(text.size(), 100010u);
    const std::string member = kFixtures + "/Deflate.zip!big.txt";
    struct Case {
        std::uint64_t offset, len;
    };
    // The windows lie around the 64 KiB mark, on the last byte, where 10 asked gives 1, and at and
    // past the end, where the answer is empty and not a failure.
    const Case cases[] = {
        {0, 10},           {65535, 10},           {65536, 10}, {100000, 10},           {text.size() - 1, 10},
        {text.size(), 10}, {text.size() + 5, 10}, {5, 0},      {1000, 3 * 1024 * 1024}};
    for (const auto& c : cases) {
        auto slice = fs::read_slice(member, c.offset, c.len);
        ASSERT_TRUE(slice) << c.offset << ": " << slice.error().message();
        // substr throws for an offset past the end, hence the separate empty case. The length is
        // limited by kSliceCap first, then by substr at the end of the text.
        std::string expected = c.offset >= text.size()
                                   ? ""
                                   : text.substr(c.offset, std::min<std::uint64_t>(c.len, fs::kSliceCap));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole slice.
        EXPECT_TRUE(std::string(slice->begin(), slice->end()) == expected) << c.offset << "+" << c.len;
    }
}

// A failure about a member starts with the inner name, which is empty for a path ending in "!", so
// that text begins with a colon. A failure to open the archive starts with the archive's path
// instead. A folder such as docs is not found as a member to read.
TEST(ArchiveSlices, SaysWhyAMemberCannotBeRead) {
    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {kFixtures + "/Deflate.zip!BIG.TXT", "BIG.TXT: specified file not found in archive"},
        {kFixtures + "/Deflate.zip!docs", "docs: specified file not found in archive"},
        {kFixtures + "/Deflate.zip!", ": specified file not found in archive"},
        {kFixtures + "/mixed.zip!big.txt",
         "big.txt: unsupported Zip archive: Password required to decrypt file"},
        {kFixtures + "/none.zip!x", kFixtures + "/none.zip: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto slice = fs::read_slice(c.path, 0, 10);
        ASSERT_FALSE(slice) << c.path;
        EXPECT_EQ(slice.error().message(), c.error);
    }
}

// The base harness registers no commands itself, so both groups go into its table before the first
// call.
struct ArchiveHarness : test::Harness {
    ArchiveHarness() {
        register_fs_commands(table);
        register_archive_commands(table);
    }
    // Waits for the reply through call(). An unrecognised command or a missing reply becomes a
    // Failure answer, so callers can look at kind without testing an optional first.
    Answer answer(std::string name, json::object args) {
        auto outcome = call(std::move(name), std::move(args));
        EXPECT_TRUE(outcome.recognised);
        return outcome.answer.value_or(Answer::failure("no answer"));
    }
};

TEST(ArchiveCommands, ListSizeReadAndExtractThroughTheBridge) {
    ArchiveHarness h;
    const std::string zip = kFixtures + "/Deflate.zip";

    auto listing = h.answer("list_dir", {{"path", zip + "!/docs"}});
    ASSERT_EQ(listing.kind, Answer::Kind::Json) << listing.text;
    // Held by value because the parse result is a temporary; the entries reference below points
    // into this object.
    auto object = json::parse(listing.text).as_object();
    EXPECT_EQ(object["path"].as_string(), zip + "!/docs");
    EXPECT_EQ(object["parent"].as_string(), zip + "!");
    EXPECT_TRUE(object["free_bytes"].is_null());
    auto& entries = object["entries"].as_array();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].as_object().at("name"), "sub");
    EXPECT_EQ(entries[1].as_object().at("name"), "readme.txt");

    // The 13 bytes are 8 for readme.txt ("read me" and a newline) plus 5 for the file in docs/sub.
    // Comparing the whole text also fixes the order of the keys.
    EXPECT_EQ(h.answer("dir_size", {{"path", zip + "!/docs"}}).text, R"({"files":2,"bytes":13})");

    // Offset 5 skips "read ", and the requested 100 bytes are cut at the member's end, leaving 3.
    auto bytes = h.answer("read_slice", {{"path", zip + "!docs/readme.txt"}, {"offset", 5}, {"len", 100}});
    ASSERT_EQ(bytes.kind, Answer::Kind::Bytes) << bytes.text;
    EXPECT_EQ(std::string(bytes.bytes.begin(), bytes.bytes.end()), "me\n");

    // Listing and sizing both fail as a whole on an encrypted archive, so the text carries no
    // member name.
    for (std::string command : {"list_dir", "dir_size"}) {
        auto failed = h.answer(command, {{"path", kFixtures + "/aes.zip!"}});
        EXPECT_EQ(failed.kind, Answer::Kind::Failure);
        EXPECT_EQ(failed.text, "unsupported Zip archive: Password required to decrypt file") << command;
    }

    // Gives the copy a runtime folder of the test's own. answer() returns only after the reply, so
    // the variable is still set while the copy is made.
    TempDir run;
    ::setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
    auto copy = h.answer("temp_extract", {{"path", zip + "!docs/readme.txt"}});
    ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(copy.kind, Answer::Kind::Json) << copy.text;
    // The answer is JSON text, so the path has to be parsed out of its quotes before the file can
    // be opened.
    std::string local(json::parse(copy.text).as_string());
    EXPECT_EQ(test::read_file(local), "read me\n");
    EXPECT_EQ(h.answer("temp_extract", {{"path", "/plain/file.txt"}}).text, R"("/plain/file.txt")");
}

} // namespace
} // namespace qv
