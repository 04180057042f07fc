// The S3 adapter against a real s3rver on 127.0.0.1 (started by CTest for this program): listings
// that page, odd key names, markers and implied folders, reads that follow one another, multipart
// writes, the top. The promises every storage makes are in contract_test.cpp.
#include "storage/s3/s3.hpp"

#include "../update/process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace qv::storage {
namespace {

// An unset variable becomes an empty string, because building a std::string from the null that
// getenv returns is undefined. The fixture's SetUp checks for that empty value.
std::string data_dir() {
    const char* dir = std::getenv("QV_S3RVER_DATA");
    return dir ? dir : "";
}

// The root is the only setting that varies. Keys on the server start with it while the paths the
// tests pass do not, so code that looks in the server's own files must put the root in front
// itself.
S3Settings settings(std::string root) {
    return {.bucket = "testbucket",
            .region = "",
            .endpoint = "http://127.0.0.1:14569/",
            .access_key_id = "S3RVER",
            .secret_access_key = "S3RVER",
            .root = std::move(root)};
}

Place at(std::string inner) { return {.kind = PlaceKind::Remote, .file = {}, .inner = std::move(inner), .connection = "box"}; }

// A view and not a copy: the text must stay alive until the call that takes the bytes has
// returned.
std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// Tests share one bucket on one server, so each gets a root made from its own name. That is what
// lets a test expect an exact listing of its top, or an empty one, whatever the others wrote.
class S3 : public testing::Test {
  protected:
    // A failed ASSERT here makes gtest skip the test body, so tests can use m_s3 without a null
    // check.
    void SetUp() override {
        ASSERT_FALSE(data_dir().empty()) << "run through ctest: it starts s3rver";
        m_root = std::string("t-") + testing::UnitTest::GetInstance()->current_test_info()->name();
        auto made = make_s3_storage(settings(m_root));
        ASSERT_TRUE(made) << made.error().message();
        m_s3 = std::move(*made);
    }

    // Stores a whole object through create, write and commit. An ASSERT in a helper leaves only
    // the helper: the test is marked failed but carries on after the call.
    void put(const std::string& path, std::string_view content) {
        auto writer = m_s3->create(at(path), 0644);
        ASSERT_TRUE(writer) << writer.error().message();
        ASSERT_TRUE((*writer)->write(bytes_of(content)));
        auto done = (*writer)->commit(Replace::Yes);
        ASSERT_TRUE(done) << path << ": " << done.error().message();
    }

    // Many objects at once, from a few threads: one storage serves them all.
    void put_many(const std::vector<std::string>& paths) {
        // The threads take paths in strides of 8: thread 0 gets 0, 8, 16 and so on, thread 1 gets
        // 1, 9, 17. Each path is written once with no shared counter; of 2500 paths the first four
        // threads take 313 and the others 312.
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (std::size_t i = t; i < paths.size(); i += 8) {
                    auto writer = m_s3->create(at(paths[i]), 0644);
                    // The order of the tests matters: a failed create must stop the chain before
                    // the writer is dereferenced. ADD_FAILURE records the path and lets the thread
                    // go on with its next one.
                    if (!writer || !(*writer)->write(bytes_of("x")) || !(*writer)->commit(Replace::Yes))
                        ADD_FAILURE() << paths[i];
                }
            });
        // The lambdas hold references to paths and to the fixture, so the threads must end before
        // this returns. Destroying a joinable std::thread would also end the program.
        for (auto& thread : threads)
            thread.join();
    }

    // Gives at most length bytes and fewer where the object ends: asking for 10 bytes of "stays"
    // returns 5. A failure is recorded and gives an empty string, so the caller's comparison still
    // runs.
    std::string read(const std::string& path, std::uint64_t offset, std::size_t length) {
        auto reader = m_s3->open_read(at(path));
        EXPECT_TRUE(reader) << reader.error().message();
        if (!reader)
            return {};
        std::string out(length, '\0');
        auto n = (*reader)->read_at(offset, std::as_writable_bytes(std::span(out)));
        EXPECT_TRUE(n) << n.error().message();
        // The buffer starts at full length, filled with zeros; without the cut a short read would
        // compare unequal because of the padding.
        out.resize(n ? *n : 0);
        return out;
    }

    // Maps each name to whether it is a folder, which makes comparisons independent of the
    // listing's order. A failed listing also gives an empty map, but it has recorded a failure by
    // then, so it can't pass for an empty folder.
    std::map<std::string, bool> rows(const std::string& path) {
        auto listing = m_s3->list(at(path));
        EXPECT_TRUE(listing) << path << ": " << listing.error().message();
        std::map<std::string, bool> out;
        if (listing)
            for (const auto& entry : listing->entries)
                out[entry.name] = entry.is_dir;
        return out;
    }

    // Enters every folder and keeps the order of the visits, which the caller may check. Paths are
    // relative to the walked folder, and folders get a trailing slash: "sub1/" and "sub1/f4".
    std::vector<std::string> walked(const std::string& path) {
        std::vector<std::string> out;
        auto done = m_s3->walk(at(path), [&](const WalkItem& item) {
            std::string rel = item.folder.empty() ? std::string(item.name) : std::string(item.folder) + "/" + std::string(item.name);
            out.push_back(rel + (item.info.type == ItemType::Folder ? "/" : ""));
            return Enter::Yes;
        });
        EXPECT_TRUE(done) << done.error().message();
        return out;
    }

    std::string m_root;
    std::unique_ptr<Storage> m_s3;
};

TEST_F(S3, NamesWithSpacesHashPlusAndNonAsciiRoundTrip) {
    // Space, #, +, %, ? and & have a meaning in URLs, and non-ASCII bytes need escaping. A name
    // sent unescaped could reach a different key, or be cut at the # or the ?.
    const std::vector<std::string> names = {"a b.txt", "c#d.txt", "e+f.txt", "ünï çødé.txt", "100%.txt", "q?x=1&y.txt"};
    for (const auto& name : names)
        put("odd/" + name, "content of " + name);
    // The size is compared as well as the names, so an extra or split name fails too.
    auto listed = rows("odd");
    ASSERT_EQ(listed.size(), names.size());
    for (const auto& name : names) {
        EXPECT_TRUE(listed.contains(name)) << name;
        EXPECT_EQ(read("odd/" + name, 0, 100), "content of " + name);
        auto info = m_s3->stat(at("odd/" + name), Follow::No);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->type, ItemType::File);
        EXPECT_EQ(info->size, ("content of " + name).size());
        // The bound is a moment in 2020 in milliseconds. A time wrongly given in seconds would be
        // about a thousand times too small and fail here.
        EXPECT_GT(info->mtime_ms, 1'600'000'000'000u);
    }
    // Extra slashes around the path are dropped in the answer, and the test's root does not show
    // in it.
    auto listing = m_s3->list(at("/odd//"));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->path, "qv://box/odd/");
    EXPECT_EQ(listing->parent, "qv://box/");
}

TEST_F(S3, MarkersAndImpliedFoldersAreFoldersAndMissingOnesAreNotFound) {
    // Folders come about in two ways here: make_folder is called on a path, with or without a
    // trailing slash, or a file is stored deeper down and implies its parents.
    ASSERT_TRUE(m_s3->make_folder(at("tree/marked")));
    put("tree/implied/file.txt", "12345");
    put("tree/implied2/deep/file.txt", "12345");
    put("tree/top.txt", "1234567");
    ASSERT_TRUE(m_s3->make_folder(at("tree/made/")));
    ASSERT_TRUE(m_s3->make_folder(at("tree/made2")));
    // NOTE: implied2 holds only a deeper folder; s3rver leaves such prefixes out of a delimited
    // listing (S3 does not), so only the folder stat below sees it.
    EXPECT_EQ(rows("tree"), (std::map<std::string, bool>{
                                {"implied", true}, {"made", true}, {"made2", true}, {"marked", true}, {"top.txt", false}}));
    // The folder exists but is empty: whatever make_folder stored for it must not appear as an
    // entry of its own.
    EXPECT_TRUE(rows("tree/marked").empty());

    // A folder must be found with and without its trailing slash, and the empty path stands for
    // the storage's top.
    struct {
        std::string path;
        ItemType type;
    } cases[] = {{"tree", ItemType::Folder},          {"tree/marked", ItemType::Folder},
                 {"tree/marked/", ItemType::Folder},  {"tree/implied", ItemType::Folder},
                 {"tree/implied2/deep/", ItemType::Folder}, {"tree/top.txt", ItemType::File},
                 {"", ItemType::Folder}};
    for (const auto& c : cases) {
        auto info = m_s3->stat(at(c.path), Follow::No);
        ASSERT_TRUE(info) << c.path << ": " << info.error().message();
        EXPECT_EQ(info->type, c.type) << c.path;
    }
    // "tree/implie" is the telling one: the key "tree/implied/file.txt" begins with it, so a bare
    // prefix match would call it a folder. The prefix has to end at a slash. "tree/top.txt/x" asks
    // for something below a file.
    for (std::string missing : {"tree/nothing", "tree/nothing/", "tree/top.txt/x", "tree/implie"}) {
        auto info = m_s3->stat(at(missing), Follow::No);
        ASSERT_FALSE(info) << missing;
        EXPECT_TRUE(info.error().is_not_found()) << info.error().message();
        // The path in the message is the one the caller gave, without the root.
        EXPECT_TRUE(info.error().message().starts_with("NotFound (permanent) at stat, context: { service: s3, path: " +
                                                       missing + " }"))
            << info.error().message();
    }
    // Listing a missing folder is an error, unlike the marked empty folder above, which lists as
    // no rows.
    auto gone = m_s3->list(at("tree/nothing"));
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is_not_found());
}

TEST_F(S3, AFolderOf2500KeysListsWalksAndDeletesWhole) {
    std::vector<std::string> paths;
    // S3 gives at most 1000 keys a page, so a walk or delete over all 2500 has to follow several
    // pages. The remainder by 3 puts 834 files in sub0 and 833 in each of the other two.
    for (int i = 0; i < 2500; ++i)
        paths.push_back("many/sub" + std::to_string(i % 3) + "/f" + std::to_string(i));
    put_many(paths);
    // This makes sub0 both a made folder and one implied by its files.
    ASSERT_TRUE(m_s3->make_folder(at("many/sub0")));
    put("keep/other.txt", "stays");

    auto listing = m_s3->list(at("many/sub1"));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->entries.size(), 833u);

    auto all = walked("many");
    std::set<std::string> files, folders;
    for (const auto& rel : all)
        (rel.ends_with('/') ? folders : files).insert(rel);
    EXPECT_EQ(files.size(), 2500u);
    EXPECT_EQ(folders, (std::set<std::string>{"sub0/", "sub1/", "sub2/"}));
    // Each folder is reported before what it holds.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!all[i].ends_with('/')) {
            // For "sub1/f4" this cuts out "sub1/". The search then covers only the items before
            // this one, so a folder reported late counts as absent.
            auto folder = all[i].substr(0, all[i].find('/') + 1);
            EXPECT_NE(std::find(all.begin(), all.begin() + static_cast<long>(i), folder), all.begin() + static_cast<long>(i))
                << all[i];
        }

    ASSERT_TRUE(m_s3->remove_tree(at("many/")));
    // A single key left behind, be it a file on a later page or the folder made for sub0, would
    // still make "many" a folder.
    auto after = m_s3->stat(at("many"), Follow::No);
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().is_not_found());
    EXPECT_EQ(read("keep/other.txt", 0, 10), "stays");
}

TEST_F(S3, WalkSkipsFoldersNotEnteredAndKeepsTheirSiblings) {
    // The names are chosen for their byte order: '-' and '.' sort before '/', so "a-b/5" and
    // "a.txt" come ahead of "a/1" among the keys. Skipping "a" must leave out just the keys under
    // "a/", not those that merely begin with "a".
    for (std::string path : {"w/a/1", "w/a/b/2", "w/c/3", "w/4", "w/a.txt", "w/a-b/5"})
        put(path, "1");
    std::vector<std::string> seen;
    auto done = m_s3->walk(at("w"), [&](const WalkItem& item) {
        std::string rel = item.folder.empty() ? std::string(item.name) : std::string(item.folder) + "/" + std::string(item.name);
        seen.push_back(rel);
        // Enter::No is the answer for "a" itself, so "a" has been reported already; only "a/1",
        // "a/b" and "a/b/2" must stay away.
        return rel == "a" ? Enter::No : Enter::Yes;
    });
    ASSERT_TRUE(done) << done.error().message();
    // Sorted because this test is about which items are visited, not their order.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"4", "a", "a-b", "a-b/5", "a.txt", "c", "c/3"}));
}

// The parts s3rver holds for unfinished uploads of `key`, read from its data folder.
std::vector<std::filesystem::path> upload_parts(const std::string& key) {
    std::vector<std::filesystem::path> out;
    auto uploads = std::filesystem::path(data_dir()) / "testbucket" / "._S3rver_uploads";
    // Iterating over a missing folder would throw; with no uploads folder there are no parts.
    if (!std::filesystem::exists(uploads))
        return out;
    for (const auto& upload : std::filesystem::directory_iterator(uploads)) {
        // Each upload has a folder with a file named "key" that holds the object's key, root
        // included. Callers therefore pass m_root + "/" + path.
        std::ifstream key_file(upload.path() / "key");
        std::string named((std::istreambuf_iterator<char>(key_file)), std::istreambuf_iterator<char>());
        if (named != key)
            continue;
        // Parts are the files whose names are all digits, which leaves out "key" and anything else
        // kept beside them.
        for (const auto& entry : std::filesystem::directory_iterator(upload.path()))
            if (entry.path().filename().string().find_first_not_of("0123456789") == std::string::npos)
                out.push_back(entry.path());
    }
    return out;
}

// The parts of `key` once `count` of them are complete on the server; parts go up in the background.
std::vector<std::filesystem::path> wait_for_parts(const std::string& key, std::size_t count, std::uintmax_t size) {
    // Polls for about 5 seconds: 200 tries, 25 ms apart.
    for (int i = 0; i < 200; ++i) {
        auto parts = upload_parts(key);
        // Counting is not enough, as a part's file can exist while it is still being filled. With
        // an error code file_size does not throw; a file that vanishes gives the largest value,
        // which differs from size, so the loop tries again.
        if (parts.size() >= count && std::all_of(parts.begin(), parts.end(), [&](const auto& part) {
                std::error_code error;
                return std::filesystem::file_size(part, error) == size;
            }))
            return parts;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // After the last try the parts are returned as they stand, so the caller's own check on the
    // count fails instead of this hanging.
    return upload_parts(key);
}

TEST_F(S3, A17MiBFileGoesUpInPartsAndAppearsOnlyOnCommit) {
    std::string content(17u << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 8);
    auto writer = m_s3->create(at("big/file.bin"), 0644);
    ASSERT_TRUE(writer);
    // Seventeen writes of 1 MiB make two full parts of 8 MiB, and 1 MiB remains for commit to
    // send.
    for (std::size_t at_byte = 0; at_byte < content.size(); at_byte += 1u << 20)
        ASSERT_TRUE((*writer)->write(bytes_of(std::string_view(content).substr(at_byte, 1u << 20))));

    auto parts = wait_for_parts(m_root + "/big/file.bin", 2, 8u << 20);
    ASSERT_EQ(parts.size(), 2u);
    for (const auto& part : parts)
        EXPECT_EQ(std::filesystem::file_size(part), 8u << 20) << part;
    // Both parts are on the server by now, yet the name must not exist until commit.
    EXPECT_TRUE(m_s3->stat(at("big/file.bin"), Follow::No).error().is_not_found());

    auto done = (*writer)->commit(Replace::Yes);
    ASSERT_TRUE(done) << done.error().message();
    auto info = m_s3->stat(at("big/file.bin"), Follow::No);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, content.size());
    EXPECT_TRUE(read("big/file.bin", 0, content.size()) == content);
    // Offset 16 MiB + 5 lies in the last, short piece, so this reads what commit added.
    EXPECT_TRUE(read("big/file.bin", (16u << 20) + 5, 10) == content.substr((16u << 20) + 5, 10));
}

TEST_F(S3, AWriterDroppedMidUploadLeavesNoObject) {
    {
        auto writer = m_s3->create(at("dropped.bin"), 0644);
        ASSERT_TRUE(writer);
        // 9 MiB is one full part and 1 MiB over, so the upload is under way but unfinished.
        std::string nine(9u << 20, 'z');
        ASSERT_TRUE((*writer)->write(bytes_of(nine)));
        // The wait comes before the end of the block on purpose: the writer is destroyed there,
        // and dropping it before a part has arrived would not test a started upload.
        ASSERT_EQ(wait_for_parts(m_root + "/dropped.bin", 1, 8u << 20).size(), 1u); // a part went up
    }
    auto info = m_s3->stat(at("dropped.bin"), Follow::No);
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().is_not_found());
}

// A writer told the length makes the object with one PUT whose body goes out as it is written, and
// holds the last byte back until commit: no object before commit, none from a writer dropped or
// given too few bytes, too many bytes refused, and no part ever made.
TEST_F(S3, AToldLengthGoesUpAsOnePutAndOnlyAWholeObjectIsKept) {
    // The length is over 8 MiB, so a writer not told it would have made a part, and 7 bytes past a
    // MiB boundary, so the last write is a short one.
    std::string content((10u << 20) + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 6);
    auto body = [&](std::size_t from, std::size_t to) { return bytes_of(std::string_view(content).substr(from, to - from)); };
    // True only for a not-found answer. Another error, such as a lost connection, does not count
    // as missing.
    auto missing = [&](const std::string& name) {
        auto info = m_s3->stat(at(name), Follow::No);
        return !info && info.error().is_not_found();
    };
    enum class End { Commit, Drop };
    // The kept flag is the expected result of commit as well as of the later lookup. "short.bin"
    // is one byte short, the smallest gap commit must refuse.
    struct Case {
        const char* name;
        std::size_t written;
        End end;
        bool kept;
    } cases[] = {
        {"whole.bin", content.size(), End::Commit, true},
        {"dropped-whole.bin", content.size(), End::Drop, false},
        {"dropped-half.bin", 5u << 20, End::Drop, false},
        {"short.bin", content.size() - 1, End::Commit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto writer = m_s3->create(at(c.name), 0644);
            ASSERT_TRUE(writer);
            (*writer)->expect_size(content.size());
            // The min cuts the last piece to what is left: "whole.bin" takes ten writes of 1 MiB
            // and one of 7 bytes.
            for (std::size_t from = 0; from < c.written; from += 1u << 20)
                ASSERT_TRUE((*writer)->write(body(from, std::min<std::size_t>(from + (1u << 20), c.written))));
            EXPECT_TRUE(missing(c.name)) << "an object before commit";
            if (c.end == End::Commit) {
                EXPECT_EQ(bool((*writer)->commit(Replace::Yes)), c.kept);
            }
        }
        // The block has ended, so the writer is gone and whatever its destructor does has been
        // done before these checks.
        EXPECT_TRUE(upload_parts(m_root + "/" + c.name).empty()) << "one PUT, no parts";
        EXPECT_EQ(missing(c.name), !c.kept);
        if (c.kept) {
            // Asking for one byte more than the content shows that the object ends where it
            // should.
            EXPECT_TRUE(read(c.name, 0, content.size() + 1) == content);
        }
    }
    EXPECT_EQ(rows(""), (std::map<std::string, bool>{{"whole.bin", false}}));

    auto writer = m_s3->create(at("long.bin"), 0644);
    ASSERT_TRUE(writer);
    (*writer)->expect_size(10);
    // The text is 11 bytes against the 10 told. The refusal must come from write itself, without
    // waiting for commit.
    EXPECT_FALSE((*writer)->write(bytes_of("eleven byte"))) << "more bytes than told";
}

// A copy reads its buffers one after another: from the second on they come from one answer for the
// rest of the object. A jump back or ahead is a range of its own again.
TEST_F(S3, ReadsThatFollowOneAnotherAndReadsThatJumpGiveTheSameBytes) {
    std::string content((3u << 20) + 999, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 11);
    put("seq.bin", content);
    auto reader = m_s3->open_read(at("seq.bin"));
    ASSERT_TRUE(reader) << reader.error().message();
    // The first four reads follow on from each other, and the fourth wants 1 MiB but finds 749,575
    // bytes left. Then come a read at the very end, which gives 0 bytes, a jump back to 17, a jump
    // ahead, and a last read that follows on and asks for far more than remains.
    struct {
        std::uint64_t offset;
        std::size_t want;
    } cases[] = {{0, 1u << 20},         {1u << 20, 1u << 20}, {2u << 20, 300000},         {(2u << 20) + 300000, 1u << 20},
                 {content.size(), 10}, {17, 1000},           {(1u << 20) + 5, 1u << 20}, {(2u << 20) + 5, 4u << 20}};
    for (const auto& c : cases) {
        std::string out(c.want, '\0');
        auto n = (*reader)->read_at(c.offset, std::as_writable_bytes(std::span(out)));
        ASSERT_TRUE(n) << c.offset << ": " << n.error().message();
        // No offset in the table is past the end, so the unsigned subtraction can't wrap.
        std::size_t expected = std::min<std::size_t>(c.want, content.size() - c.offset);
        ASSERT_EQ(*n, expected) << c.offset;
        EXPECT_TRUE(out.substr(0, *n) == content.substr(c.offset, expected)) << c.offset;
    }
}

// libcurl would resolve such names away and write or delete another object.
TEST_F(S3, KeysWithDotNamesAreNeverSent) {
    // This is the object at risk: "./b" and "x/../b" both resolve to "b", so a name resolved on
    // the way would overwrite or remove it.
    put("b", "keep");
    for (std::string path : {"a/./b", "./b", "x/../b", "d/."}) {
        auto writer = m_s3->create(at(path), 0644);
        ASSERT_TRUE(writer);
        // Four bytes are accepted here; the key is refused at commit, where the error is checked.
        ASSERT_TRUE((*writer)->write(bytes_of("over")));
        auto done = (*writer)->commit(Replace::Yes);
        ASSERT_FALSE(done) << path;
        EXPECT_TRUE(done.error().message().ends_with("=> a key with \".\" or \"..\" names cannot be sent"))
            << done.error().message();
        EXPECT_FALSE(m_s3->remove(at(path))) << path;
    }
    EXPECT_EQ(read("b", 0, 10), "keep");
    EXPECT_EQ(rows(""), (std::map<std::string, bool>{{"b", false}}));
}

TEST_F(S3, TheTopIsNeverRemovedAndOneFileGoesAlone) {
    put("a.txt", "1");
    put("b.txt", "2");
    // All three spell the top. Removing it as a tree would take everything under the root, so both
    // calls must refuse.
    for (std::string top : {"", "/", "//"}) {
        EXPECT_FALSE(m_s3->remove_tree(at(top))) << top;
        EXPECT_FALSE(m_s3->remove(at(top))) << top;
    }
    ASSERT_TRUE(m_s3->remove(at("a.txt")));
    EXPECT_EQ(rows(""), (std::map<std::string, bool>{{"b.txt", false}}));
}

// Waits until something listens on the port, for about 10 seconds of pauses. A new socket is
// opened for each try because one whose connect failed can't be reliably used again.
bool accepts_connections(std::uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        posix::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A plain file server stands in for an S3-compatible server that ignores Range: it answers every
// GET with the whole object and status 200.
TEST(S3RangeIgnored, ReadsGiveOnlyTheWindowAskedFor) {
    // The process ID keeps runs on the same machine out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("s3plain-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "bucket" / "dir");
    std::string content;
    // The letters A to W repeat every 23 bytes. A window shifted by a round amount such as 1000 or
    // 4096, not a multiple of 23, shows other letters.
    for (int i = 0; i < 300'000; ++i)
        content += static_cast<char>('A' + i % 23);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the server starts.
    std::ofstream(dir / "bucket" / "dir" / "f.bin", std::ios::binary) << content;
    auto server = test::spawn({"/usr/bin/python3", "-m", "http.server", "14570", "--bind", "127.0.0.1", "--directory",
                               dir.string()},
                              test::Output::Capture);
    // Spawning returns before Python listens; a read sent too early would be refused.
    ASSERT_TRUE(accepts_connections(14570));
    auto made = make_s3_storage({"bucket", "us-east-1", "http://127.0.0.1:14570", "K", "S", ""});
    ASSERT_TRUE(made);
    auto reader = (*made)->open_read(at("dir/f.bin"));
    ASSERT_TRUE(reader) << reader.error().message();
    // The first group jumps about: at 299,990 a read of 100 gives the last 10 bytes, and at
    // 300,000 none are left. In the second group each offset is where the read before it ended.
    struct {
        std::uint64_t offset;
        std::size_t length;
    } cases[] = {{0, 10},       {1, 100},          {150'000, 70'000}, {299'990, 100},  {300'000, 5},
                 // reads that follow one another: the rest of the object, from the whole that comes back
                 {0, 1000},     {1000, 200'000},   {201'000, 98'000}, {299'000, 5'000}, {300'000, 5}};
    for (const auto& c : cases) {
        std::string window(c.length, '\0');
        auto n = (*reader)->read_at(c.offset, std::as_writable_bytes(std::span(window)));
        ASSERT_TRUE(n) << n.error().message();
        window.resize(*n);
        EXPECT_EQ(window, c.offset >= content.size() ? "" : content.substr(c.offset, c.length)) << c.offset;
    }

    // The same server takes no upload: the failure comes back, and no file appears.
    auto writer = (*made)->create(at("dir/up.bin"), 0644);
    ASSERT_TRUE(writer);
    // More than one 8 MiB part, so write has to talk to the server and can report its refusal. A
    // small body might not fail before commit.
    std::string nine(9u << 20, 'u');
    auto wrote = (*writer)->write(std::as_bytes(std::span(nine)));
    ASSERT_FALSE(wrote);
    EXPECT_TRUE(wrote.error().message().starts_with("Unexpected (temporary) at write, context: { service: s3, "
                                                    "path: dir/up.bin } => status 501"))
        << wrote.error().message();
    // The writer is dropped first, so the check also covers what its destructor does.
    writer->reset();
    EXPECT_FALSE(std::filesystem::exists(dir / "bucket" / "dir" / "up.bin"));

    ::kill(server.pid, SIGTERM);
    // The server must have ended before its folder is deleted.
    test::wait_for(server.pid);
    std::filesystem::remove_all(dir);
}

// A server that hands out a new continuation token with every page: a listing stops with an error
// at the bounds instead of reading (and keeping) pages for ever.
TEST(S3EndlessListing, StopsAtTheBoundsWithAnError) {
    // The sizes decide which bound is met first. Pages of 1 MB pass 32 MiB after about 34 pages,
    // long before a million items. With names of 20 bytes the item cap is reached within a few
    // pages, far below the byte limit.
    struct Case {
        const char* label;
        int keys_per_page;
        int key_bytes;
        std::size_t item_cap;
        bool walk;
        const char* text;
    } cases[] = {
        {"a folder's listing, 1 MB pages, default bounds", 1000, 1000, 1'000'000, false,
         "Unexpected (permanent) at list, context: { service: s3, path: big/ } => the listing is larger than "
         "the limit of 33554432 bytes"},
        {"a walk, past the item bound", 1000, 20, 5000, true,
         "Unexpected (permanent) at walk, context: { service: s3, path: big/ } => the folder holds more than "
         "5000 items"},
        {"a folder's listing, past the item bound", 1000, 20, 3000, false,
         "Unexpected (permanent) at list, context: { service: s3, path: big/ } => the folder holds more than "
         "3000 items"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto server = test::spawn({"/usr/bin/python3", QV_SERVERS_DIR "/s3_endless.py", std::to_string(c.keys_per_page),
                                   std::to_string(c.key_bytes)},
                                  test::Output::Capture, test::Input::Pipe);
        // The script reports its port on its first line, so reading it also waits for the script
        // to have started.
        std::string port = test::read_line(server.out.get());
        S3Settings settings{"bucket", "us-east-1", "http://127.0.0.1:" + port, "K", "S", ""};
        settings.item_cap = c.item_cap;
        auto made = make_s3_storage(settings);
        ASSERT_TRUE(made) << made.error().message();
        Result<void> done;
        if (c.walk) {
            // The visitor must not be called for more items than the cap, even though the bound is
            // passed in the middle of the listing.
            std::size_t visited = 0;
            done = (*made)->walk(at("big/"), [&](const WalkItem&) {
                ++visited;
                return Enter::Yes;
            });
            EXPECT_LE(visited, c.item_cap);
        } else {
            auto listing = (*made)->list(at("big/"));
            // Drops the entries and keeps only success or the error, so both kinds of case share
            // the checks below.
            done = listing ? Result<void>() : Result<void>(std::unexpected(listing.error()));
        }
        // Closing the pipe is the script's signal to end, as no kill is sent; the wait would block
        // without it. Both come before the ASSERT, so a failed check leaves no server running.
        server.in = {};
        test::wait_for(server.pid);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message(), c.text);
    }
}

TEST(S3Settings, RefusedSettingsSayWhy) {
    // Each case has one thing wrong, so the message can't come from another check. The one without
    // a bucket uses plain http to this computer, which is allowed.
    struct {
        std::string label;
        S3Settings settings;
        std::string text;
    } cases[] = {
        {"no bucket", {.bucket = "", .region = "r", .endpoint = "http://127.0.0.1:1", .access_key_id = "a", .secret_access_key = "s", .root = ""},
         "ConfigInvalid (permanent) at build, context: { service: s3 } => the bucket is missing"},
        {"plain http elsewhere", {"b", "r", "http://example.com", "a", "s", ""},
         "ConfigInvalid (permanent) at build, context: { service: s3 } => the endpoint must use https (http only to this computer)"},
        {"user in endpoint", {"b", "r", "https://me:pw@example.com", "a", "s", ""},
         "ConfigInvalid (permanent) at build, context: { service: s3 } => the endpoint must not hold a user name or password; give them as the connection's user and password"},
        {"other scheme", {"b", "r", "ftp://example.com", "a", "s", ""},
         "ConfigInvalid (permanent) at build, context: { service: s3 } => the endpoint must use https (http only to this computer)"},
        {"endpoint without user", {"b", "r", "https://example.com", "", "s", ""},
         "ConfigInvalid (permanent) at build, context: { service: s3 } => no credentials: set the access key ID"},
    };
    for (const auto& c : cases) {
        auto made = make_s3_storage(c.settings);
        ASSERT_FALSE(made) << c.label;
        EXPECT_EQ(made.error().message(), c.text) << c.label;
        // The case with a user in its endpoint has "pw" as the password; an error text may be
        // shown or logged, so it must not repeat it.
        EXPECT_EQ(made.error().message().find("pw"), std::string::npos);
    }
}

} // namespace
} // namespace qv::storage
