// The SFTP storage against a real OpenSSH server: listings, reads, writes, folders and deletes.
#include "server.hpp"

#include "base/text.hpp"
#include "storage/folders.hpp"
#include "storage/sftp/sftp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>

using namespace qv;
using namespace qv::test;

namespace {

// Runs the SFTP storage against a live server and checks most results a second way, on the
// server's own disk, which the test process reaches directly below `folder`. SetUp opens one
// session and builds a storage on it with "/" as the root; a test then puts files on the disk,
// acts through the storage with places made by at(), and looks at the disk or at the answer again.
// Because the root is "/", at() can turn any absolute disk path into a place.
// TakesPathsBelowItsRoot builds more storages on the same session to try other roots.
class SftpStorageTest : public SshServer {
  protected:
    void SetUp() override {
        SshServer::SetUp();
        // An ASSERT that fails in the base SetUp only returns from that function, so this one has
        // to ask. Without the check a session would be opened to a server that was never set up.
        if (HasFatalFailure())
            return;
        session = open();
        ASSERT_TRUE(session);
        // The storage is built last because it needs an open session. The ASSERT above leaves
        // SetUp when there is none, and GoogleTest then skips the test body, so the tests can use
        // `storage` without a null check.
        storage = storage::sftp_storage(session, "/");
    }

    // With "/" as the root, a path below it is the server's full path without its leading "/".
    Place at(const fs::path& path) const {
        // For example "/home/u/a.txt" becomes the inner path "home/u/a.txt". A path without a
        // leading "/", such as "." or "", is passed on as it is, which
        // TheLoginFolderIsNeverRemoved uses.
        return Place{PlaceKind::Remote, {}, std::string(without_leading_slashes(path.string())), "box"};
    }

    // Reads once, up to `size` bytes from `offset`, and returns as many bytes as the reader
    // reported. A failure is recorded without stopping the test and gives an empty text. The error
    // text after `<<` is only evaluated when the check fails, so error() is not asked for on
    // success.
    std::string read_all(const fs::path& path, std::uint64_t offset, std::size_t size) {
        auto reader = storage->open_read(at(path));
        EXPECT_TRUE(reader) << reader.error().message();
        if (!reader)
            return {};
        // read_at fills memory that is already there, so the text gets its full length first. The
        // span points into `out`, which must not change size until the read is done.
        std::string out(size, '\0');
        auto got = (*reader)->read_at(offset, std::as_writable_bytes(std::span(out)));
        EXPECT_TRUE(got) << got.error().message();
        // Cut to the bytes really read, so that a caller can tell a short read by the length: 100
        // asked for 10 bytes before the end leaves 10.
        out.resize(got ? *got : 0);
        return out;
    }

    // The names directly in `dir`, sorted because a directory iterator gives them in no fixed
    // order. Dot files are included, so a leftover temporary file of a writer would show here
    // whatever its name.
    std::vector<std::string> names_in(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before `storage`, so it is destroyed after it.
    std::shared_ptr<sftp::Session> session;
    std::unique_ptr<storage::Storage> storage;
};

// The same size and seed give the same bytes on each run, since the standard fixes the sequence of
// std::mt19937. One engine step is spent per byte and the cast keeps its low eight bits.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(engine());
    return out;
}

} // namespace

TEST_F(SftpStorageTest, ListsAFolder) {
    make_file("notes.TXT", "hello");
    make_file(".hidden", "");
    make_file("sub/inner.bin", "123");
    // Two links with absolute targets: one leads to a folder that exists, the other to nothing.
    // They show how a row is filled when a link can be resolved and when it cannot.
    fs::create_symlink(folder / "sub", folder / "to_sub");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    give_to_user(folder);

    auto listing = storage->list(at(folder));
    ASSERT_TRUE(listing) << listing.error().message();
    // Keyed by name, so the checks don't depend on the order in which the server lists.
    std::map<std::string, storage::ListEntry> rows;
    for (const auto& e : listing->entries)
        rows[e.name] = e;
    // Five items lie directly in the folder: two files, one folder and two links. "sub/inner.bin"
    // is one level down and must not appear. This stops the test before the lookups with [] below,
    // which would quietly add a blank row for a missing name.
    ASSERT_EQ(rows.size(), 5u);
    // An SFTP server sends these two along with the real names, so the storage has to drop them.
    // contains() is used because it adds no row.
    EXPECT_FALSE(rows.contains(".") || rows.contains(".."));
    EXPECT_EQ(rows["notes.TXT"].size, 5u);
    EXPECT_EQ(rows["notes.TXT"].ext, "txt");
    EXPECT_FALSE(rows["notes.TXT"].is_dir);
    // SFTP times from OpenSSH are in seconds. A value passed on without conversion to milliseconds
    // would be a thousand times too small and fail here.
    EXPECT_GT(rows["notes.TXT"].mtime_ms, 1'600'000'000'000u);
    EXPECT_TRUE(rows[".hidden"].hidden);
    EXPECT_TRUE(rows["sub"].is_dir);
    EXPECT_EQ(rows["sub"].size, 0u);
    EXPECT_TRUE(rows["to_sub"].is_dir) << "a link to a folder opens as one";
    // A link that leads nowhere stays in the listing as something that is not a folder; it doesn't
    // make the whole listing fail.
    EXPECT_FALSE(rows["dangling"].is_dir);

    // A failure names the folder's full path on the server before the client's own text.
    auto missing = storage->list(at(folder / "none/"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with((folder / "none/").string() + ": No such file: "))
        << missing.error().message();
    EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(SftpStorageTest, TakesPathsBelowItsRoot) {
    make_file("sub/inner.bin", "123");
    give_to_user(folder);
    // The fixture's text is trimmed before it becomes a path, since a line end left in it would
    // spoil the relative path below.
    const auto home = fs::path(trimmed(fixture("home")));
    // Worked out from the text alone, without touching the disk: home "/home/u" and folder
    // "/home/u/t" give "t". It names the folder from the login folder only as long as the folder
    // lies below home.
    const std::string below_home = folder.lexically_relative(home).string();
    const std::string from_top(without_leading_slashes(folder.string()));
    const struct {
        std::string root;
        std::string inner;
    } cases[] = {
        {folder.string(), "sub/inner.bin"},  {folder.string() + "/", "sub/inner.bin"},
        {"/", from_top + "/sub/inner.bin"},  // the server's top
        {"", below_home + "/sub/inner.bin"}, // the login folder
        {below_home, "sub/inner.bin"},       // a root relative to the login folder
    };
    // The root and the inner path of each case join to the same file, so each must report the 3
    // bytes of "123".
    for (const auto& c : cases) {
        auto rooted = storage::sftp_storage(session, c.root);
        auto info = rooted->stat(Place{PlaceKind::Remote, {}, c.inner, "box"}, storage::Follow::No);
        ASSERT_TRUE(info) << c.root << " + " << c.inner << ": " << info.error().message();
        EXPECT_EQ(info->size, 3u) << c.root << " + " << c.inner;
    }

    // The listing names the folder as the page does, inside the connection, whatever the root.
    auto rooted = storage::sftp_storage(session, folder.string());
    auto listing = rooted->list(Place{PlaceKind::Remote, {}, "sub", "box"});
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(listing->path, "qv://box/sub/");
    EXPECT_EQ(listing->parent, std::optional<std::string>("qv://box/"));
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].name, "inner.bin");
    auto top = rooted->list(Place{PlaceKind::Remote, {}, "", "box"});
    ASSERT_TRUE(top) << top.error().message();
    EXPECT_EQ(top->path, "qv://box/");
    EXPECT_EQ(top->parent, std::nullopt);
    // The top of the connection is its root, never removed as a tree.
    EXPECT_FALSE(storage::sftp_storage(session, "")->remove_tree(Place{PlaceKind::Remote, {}, "", "box"}));
    EXPECT_TRUE(fs::exists(home));
}

TEST_F(SftpStorageTest, ReadsWithManyRequestsInFlight) {
    // 5,243,003 bytes. The odd length is no multiple of any power-of-two chunk size, so the last
    // chunk is a short one.
    const std::string content = random_bytes(5 * 1024 * 1024 + 123, 7);
    make_file("big.bin", content);
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        std::size_t expected;
    };
    const Case cases[] = {
        {0, content.size(), content.size()},        // the whole file, many chunks
        {0, content.size() + 4096, content.size()}, // asking past the end stops at it
        {1000, 70'000, 70'000},                     // not on a chunk boundary
        {content.size() - 10, 100, 10},             // the tail
        {content.size(), 100, 0},                   // at the end
        {content.size() + 50, 100, 0},              // past the end
    };
    for (const auto& c : cases) {
        auto got = read_all(folder / "big.bin", c.offset, c.size);
        ASSERT_EQ(got.size(), c.expected) << c.offset;
        // Compared with == inside EXPECT_TRUE so that a failure doesn't print megabytes of random
        // bytes. The offset is held to the content's length because substr throws when it starts
        // past the end; at the end it gives "", which is what the past-the-end case expects.
        EXPECT_TRUE(got == content.substr(std::min<std::size_t>(c.offset, content.size()), c.expected))
            << c.offset;
    }
    // The session still answers in order after reads that stopped early.
    auto info = storage->stat(at(folder / "big.bin"), storage::Follow::No);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, content.size());
}

TEST_F(SftpStorageTest, OpensOnlyFiles) {
    make_file("sub/x", "x");
    auto reader = storage->open_read(at(folder / "sub"));
    ASSERT_FALSE(reader);
    // Opening a folder must fail at open_read, not at the first read. The number is EISDIR on
    // Linux.
    EXPECT_EQ(reader.error().message(), (folder / "sub").string() + ": Is a directory (os error 21)");
    auto missing = storage->open_read(at(folder / "none"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
    EXPECT_TRUE(missing.error().message().starts_with((folder / "none").string() + ": No such file: "))
        << missing.error().message();
}

TEST_F(SftpStorageTest, WritesAppearOnlyOnCommit) {
    const std::string content = random_bytes(300 * 1024 + 17, 3);
    // The mode is a full st_mode value: a regular file's type bits and 0750. Only the permission
    // bits are compared after the commit.
    auto writer = storage->create(at(folder / "new.bin"), 0100750);
    ASSERT_TRUE(writer) << writer.error().message();
    // 307,217 bytes go out as three pieces of 100,000 and one of 7,217, which substr cuts short by
    // itself. The loop's `at` hides the fixture's at() here, so places are built outside the loop.
    for (std::size_t at = 0; at < content.size(); at += 100'000) {
        auto piece = std::string_view(content).substr(at, 100'000);
        ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(piece))));
    }
    // Looked up on the disk, so a file already visible under its final name would be seen whatever
    // the storage says about it.
    EXPECT_FALSE(fs::exists(folder / "new.bin"));
    ASSERT_TRUE((*writer)->commit(Replace::No));
    // The writer is destroyed before the folder is looked at, so that whatever it tidies up at its
    // end has happened by then.
    writer->reset();
    EXPECT_EQ(read_text(folder / "new.bin"), content);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the source's bits, not the server's umask";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"new.bin"});
}

TEST_F(SftpStorageTest, MakesFolders) {
    make_file("file", "x");
    struct Case {
        std::string path;
        bool made;
    };
    // The cases run in order on one tree: the second one needs the folders the first one made.
    // "a//d/" shows that doubled and trailing slashes don't count, and the last two meet a file
    // where a folder is needed.
    const Case cases[] = {
        {(folder / "a/b/c").string(), true}, {(folder / "a/b/c").string(), true}, // there already
        {(folder / "a//d/").string(), true}, {(folder / "file/sub").string(), false},
        {(folder / "file").string(), false},
    };
    for (const auto& c : cases) {
        auto made = storage::make_folder_levels(*storage, at(c.path));
        EXPECT_EQ(made.has_value(), c.made) << c.path;
        if (made)
            EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
        else
            EXPECT_FALSE(made.error().message().empty());
    }
    // A single make_folder refuses a folder that is there, while make_folder_levels above accepts
    // it. The errno value lets a caller tell this from a real failure.
    auto again = storage->make_folder(at(folder / "a"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().os_code(), EEXIST);
}

TEST_F(SftpStorageTest, RemovesOneItemWithoutFollowingLinks) {
    make_file("target/precious", "keep me");
    make_file("file", "x");
    fs::create_directories(folder / "empty");
    fs::create_symlink(folder / "target", folder / "link");
    give_to_user(folder);
    // One call each for a file, an empty folder and a link. The link leads to a folder that holds
    // something, so following it would either fail or cost the file inside.
    for (const char* name : {"file", "empty", "link"})
        ASSERT_TRUE(storage->remove(at(folder / name))) << name;
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"target"});
    EXPECT_EQ(read_text(folder / "target/precious"), "keep me");
    auto missing = storage->remove(at(folder / "none"));
    ASSERT_FALSE(missing);
    // remove() starts its message with the cause, while list() and open_read() put the path first.
    EXPECT_TRUE(missing.error().message().starts_with("No such file: "));
}

TEST_F(SftpStorageTest, TreeRemovalStopsAtTheFirstFailure) {
    make_file("d/a/1.txt", "1");
    make_file("d/b/2.txt", "2");
    // A folder the user cannot change: its file cannot be deleted.
    ::chmod((folder / "d/b").c_str(), 0555);
    // Deleting a name needs write permission on the folder that holds it, not on the file. Mode
    // 0555 on "d/b" therefore protects "2.txt" and leaves "d/a" free to be removed.
    auto removed = storage->remove_tree(at(folder / "d"));
    ::chmod((folder / "d/b").c_str(), 0755);
    // Checked only after the mode is back to 0755, because a failing ASSERT leaves the test at
    // once and the folder would stay locked.
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().message().starts_with("Permission denied: ")) << removed.error().message();
    // Only "d/b/2.txt" and "d" are checked. Whether "d/a" is already gone depends on the order in
    // which the tree was taken.
    EXPECT_TRUE(fs::exists(folder / "d/b/2.txt"));
    EXPECT_TRUE(fs::exists(folder / "d"));
}

TEST_F(SftpStorageTest, TheLoginFolderIsNeverRemoved) {
    // at() turns "/" and "//" into an empty inner path and leaves "." and "./" as they are, so a
    // refusal that only looked for the empty path would miss two of these.
    for (const char* path : {"", ".", "./", "/", "//"}) {
        auto removed = storage->remove_tree(at(path));
        ASSERT_FALSE(removed) << path;
        EXPECT_EQ(removed.error().message(), "The login folder cannot be deleted") << path;
    }
    EXPECT_TRUE(fs::exists(folder));
}
