// list_dir, dir_size and read_slice through the dispatcher: binding, dispatch on path kind, answer encodings.
#include "fixture.hpp"

#include "../app/test_shell.hpp"
#include "app/command_groups.hpp"
#include "rescue/state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace qv {
namespace {

using test::TempDir;
namespace json = boost::json;

// Sends file commands through the dispatcher and checks the kind and content of each answer, using
// temporary folders and the harness's own state. Tests fill a folder, build the harness, call
// answer with a command name and JSON arguments, then parse or compare the result. One test
// occupies the blocking threads to show which commands depend on them. The tests of the start
// folder use EarlyHarness, whose background read begins on construction, so their folder has to be
// prepared first.
struct FsHarness : test::Harness {
    FsHarness() { register_fs_commands(table); }

    // Expects the command to be known and answered exactly once. If no answer came, a failure
    // stands in, so the caller's check of the kind fails instead of an empty optional being read.
    Answer answer(std::string name, json::object args) {
        auto outcome = call(std::move(name), std::move(args));
        EXPECT_TRUE(outcome.recognised);
        EXPECT_EQ(outcome.answers, 1u);
        return outcome.answer.value_or(Answer::failure("no answer"));
    }
};

// A JSON object in Boost keeps the order its keys were inserted in, so comparing this list checks
// the order of fields as well as their names.
std::vector<std::string> keys_of(const json::object& object) {
    std::vector<std::string> keys;
    for (const auto& item : object)
        keys.emplace_back(item.key());
    return keys;
}

TEST(FsCommands, ListDirAnswersAListing) {
    TempDir dir;
    test::write_file(dir / "Photo.JPG", "abc");
    FsHarness h;
    // The trailing slash is deliberate: the answer must give the path without it.
    auto answer = h.answer("list_dir", {{"path", dir.path() + "/"}});
    ASSERT_EQ(answer.kind, Answer::Kind::Json) << answer.text;
    auto listing = json::parse(answer.text).as_object();
    EXPECT_EQ(keys_of(listing), (std::vector<std::string>{"path", "parent", "entries", "walk_ms",
                                                          "free_bytes", "total_bytes"}));
    EXPECT_EQ(listing["path"].as_string(), dir.path());
    // Everything before the last slash, which is the folder holding the temporary one.
    EXPECT_EQ(listing["parent"].as_string(), dir.path().substr(0, dir.path().rfind('/')));
    // Time and disk space differ from run to run, so only their type is checked.
    EXPECT_TRUE(listing["walk_ms"].is_number());
    EXPECT_TRUE(listing["free_bytes"].is_number());
    EXPECT_TRUE(listing["total_bytes"].is_number());
    auto& entries = listing["entries"].as_array();
    ASSERT_EQ(entries.size(), 1u);
    auto& row = entries[0].as_object();
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{"name", "ext", "is_dir", "size", "mtime_ms", "hidden"}));
    EXPECT_EQ(row["name"], "Photo.JPG");
    // The extension comes in lower case and without its dot, while the name keeps its letters as
    // written.
    EXPECT_EQ(row["ext"], "jpg");
    EXPECT_EQ(row["is_dir"], false);
    EXPECT_EQ(row["size"], 3);
    EXPECT_EQ(row["hidden"], false);
}

TEST(FsCommands, ListDirOfTheDrives) {
    FsHarness h;
    auto answer = h.answer("list_dir", {{"path", "drives://"}});
    ASSERT_EQ(answer.kind, Answer::Kind::Json) << answer.text;
    auto listing = json::parse(answer.text).as_object();
    EXPECT_EQ(listing["path"], "drives://");
    // The list of drives has no folder above it and no single disk to measure, so these fields are
    // null but still present.
    EXPECT_TRUE(listing["parent"].is_null());
    EXPECT_TRUE(listing["free_bytes"].is_null());
    EXPECT_TRUE(listing["total_bytes"].is_null());
    auto& first = listing["entries"].as_array().at(0).as_object();
    EXPECT_EQ(first["name"], "/");
    EXPECT_EQ(first["is_dir"], true);
}

TEST(FsCommands, ListDirOfThePhotosFolderListsTheRescueStore) {
    FsHarness h;
    // Replaces the stored list with a single item, so the listing below can be compared as a
    // whole.
    h.state.store->change(0, [](std::vector<Item>& items) {
        Item item;
        item.media_key = "AF1Qipkey";
        item.label = "IMG_1.jpg";
        item.size_bytes = 2048;
        item.taken_ms = 0;
        // The state takes the place of the extension: the row's ext is "queued" and not "jpg".
        item.state = ItemState::Queued;
        items = {item};
    });
    auto answer = h.answer("list_dir", {{"path", "photos://anything/below"}});
    ASSERT_EQ(answer.kind, Answer::Kind::Json) << answer.text;
    auto listing = json::parse(answer.text).as_object();
    // The time taken varies, so it is set to 0 before the exact comparison. Assigning to an
    // existing key keeps its position, which the compared text depends on.
    listing["walk_ms"] = 0;
    EXPECT_EQ(json::serialize(listing),
              R"({"path":"photos://","parent":null,"entries":[{"name":"IMG_1.jpg","ext":"queued","is_dir":false,)"
              R"("size":2048,"mtime_ms":0,"hidden":false}],"walk_ms":0,"free_bytes":null,"total_bytes":null})");
}

TEST(FsCommands, ListDirFailures) {
    FsHarness h;
    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {"/nonexistent-qv-folder", "/nonexistent-qv-folder: No such file or directory (os error 2)"},
        {"Photos://", "Photos://: No such file or directory (os error 2)"},
        // Kinds whose branch is not in this build answer why, never an empty listing.
        {"qv://c/", "No connection named c"},
        {"/d/a.zip!", "/d/a.zip: No such file or directory (os error 2)"}, // the archive branch opens the file
    };
    for (const auto& c : cases) {
        auto answer = h.answer("list_dir", {{"path", c.path}});
        EXPECT_EQ(answer.kind, Answer::Kind::Failure) << c.path;
        EXPECT_EQ(answer.text, c.error);
    }
    // A missing path and a path that isn't a string are both answered as failures, so a bad call
    // still gets its one reply.
    EXPECT_EQ(h.answer("list_dir", {}).kind, Answer::Kind::Failure);
    EXPECT_EQ(h.answer("list_dir", {{"path", 5}}).kind, Answer::Kind::Failure);
}

TEST(FsCommands, AnswersTheSizeOfAFolderThroughTheCommand) {
    TempDir dir;
    test::write_file(dir / "a.txt", "0123456789");
    // Left out of the totals: the expected answer is 2 files and 10 + 5 = 15 bytes, without these
    // 6.
    test::write_file(dir / ".DS_Store", "123456");
    test::make_dir(dir / "sub");
    test::write_file(dir / "sub/b.txt", "01234");
    FsHarness h;
    struct Case {
        std::string path;
        Answer::Kind kind;
        std::string text;
    };
    // Drives and photos answer zero totals and not an error, while a connection or archive that
    // can't be reached answers why.
    const Case cases[] = {
        {dir.path(), Answer::Kind::Json, R"({"files":2,"bytes":15})"},
        {"drives://", Answer::Kind::Json, R"({"files":0,"bytes":0})"},
        {"photos://", Answer::Kind::Json, R"({"files":0,"bytes":0})"},
        {"qv://c/x", Answer::Kind::Failure, "No connection named c"},
        {dir / "a.zip!/docs", Answer::Kind::Failure, dir / "a.zip: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto answer = h.answer("dir_size", {{"path", c.path}});
        EXPECT_EQ(answer.kind, c.kind) << c.path;
        EXPECT_EQ(answer.text, c.text) << c.path;
    }
}

TEST(FsCommands, ReadSliceAnswersRawBytes) {
    TempDir dir;
    test::write_file(dir / "ten", "0123456789");
    test::write_file(dir / "pack.zip", "PK\x03\x04");
    FsHarness h;

    // Only 6 of the 100 bytes asked for exist after offset 4, so the answer is shortened to
    // "456789" and isn't an error.
    auto window = h.answer("read_slice", {{"path", dir / "ten"}, {"offset", 4}, {"len", 100}});
    ASSERT_EQ(window.kind, Answer::Kind::Bytes) << window.text;
    EXPECT_EQ(std::string(window.bytes.begin(), window.bytes.end()), "456789");

    // Offset and length are both the largest 64-bit value, so adding them would wrap round. A
    // start past the end must still answer successfully with no bytes.
    auto far = h.answer("read_slice", {{"path", dir / "ten"},
                                       {"offset", std::numeric_limits<std::uint64_t>::max()},
                                       {"len", std::numeric_limits<std::uint64_t>::max()}});
    ASSERT_EQ(far.kind, Answer::Kind::Bytes) << far.text;
    EXPECT_TRUE(far.bytes.empty());

    // A ".zip" path without "!" is a plain file: its raw bytes.
    auto raw = h.answer("read_slice", {{"path", dir / "pack.zip"}, {"offset", 0}, {"len", 2}});
    ASSERT_EQ(raw.kind, Answer::Kind::Bytes) << raw.text;
    EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.end()), "PK");
}

TEST(FsCommands, ReadSliceFailures) {
    TempDir dir;
    // A pipe without a writer would block an ordinary open for reading, so getting an answer at
    // all is part of what is tested.
    test::make_fifo(dir / "fifo");
    FsHarness h;
    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {dir / "fifo", dir / "fifo: not a regular file"},
        {"drives://", "drives://: No such file or directory (os error 2)"},
        {"qv://c/a.txt", "No connection named c"},
        {dir / "pack.zip!a.txt", dir / "pack.zip: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto answer = h.answer("read_slice", {{"path", c.path}, {"offset", 0}, {"len", 10}});
        EXPECT_EQ(answer.kind, Answer::Kind::Failure) << c.path;
        EXPECT_EQ(answer.text, c.error);
    }
    // Offsets are unsigned 64-bit numbers; the binding refuses anything else.
    auto negative = h.answer("read_slice", {{"path", dir / "fifo"}, {"offset", -1}, {"len", 10}});
    EXPECT_EQ(negative.kind, Answer::Kind::Failure);
}

// Folder sizes, searches and transfers may hold every thread of the blocking pool (a slow disk, a hung
// mount); a listing and a preview read still answer at once.
TEST(FsCommands, ListingsAndReadsNeverWaitBehindWalks) {
    TempDir dir;
    test::write_file(dir / "a.txt", "abc");
    FsHarness h;
    std::promise<void> release;
    // A shared future can be copied into each job, so a single set_value lets both of them go.
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 2; ++i) // every blocking thread of the harness's runtime
        boost::asio::post(h.runtime.blocking(), [released] { released.wait(); });
    std::vector<std::shared_ptr<test::RecordingReply>> walks;
    for (int i = 0; i < 20; ++i) {
        walks.push_back(std::make_shared<test::RecordingReply>());
        // Dispatched directly with a reply object kept for later, because none of these can be
        // answered until the threads are released.
        h.table.dispatch_invoke(h.app, Call{"dir_size", json::object{{"path", dir.path()}}, nullptr, walks.back()});
    }
    struct Case {
        std::string command;
        json::object args;
        Answer::Kind kind;
    };
    const Case cases[] = {
        {"list_dir", {{"path", dir.path()}}, Answer::Kind::Json},
        {"read_slice", {{"path", dir / "a.txt"}, {"offset", 0}, {"len", 3}}, Answer::Kind::Bytes},
    };
    for (const auto& c : cases) {
        auto outcome = h.call(c.command, c.args);
        // Reading the answer needs this check first, as it is empty if the command got no thread
        // to run on.
        ASSERT_TRUE(outcome.answer) << c.command << " waited behind the walks";
        EXPECT_EQ(outcome.answer->kind, c.kind) << c.command << ": " << outcome.answer->text;
    }
    // Counted before the release: zero shows that all 20 sizes were still waiting when the listing
    // and the read were answered.
    std::size_t sizes_answered = 0;
    for (const auto& walk : walks)
        sizes_answered += walk->count();
    EXPECT_EQ(sizes_answered, 0u);
    release.set_value();
    // Once the threads are free, each queued size must still be answered, so none was lost while
    // waiting.
    for (const auto& walk : walks) {
        auto answer = walk->wait();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind, Answer::Kind::Json) << answer->text;
    }
}

// The start folder read at start-up, as the program does, before the page's calls arrive; its fixture
// changed long enough before that its change times tell later changes apart.
struct EarlyHarness : FsHarness {
    explicit EarlyHarness(const std::string& folder) {
        // Runs after the caller has filled the folder. The extra 50 ms put the start of the read
        // clearly past the settling time.
        std::this_thread::sleep_for(EarlyListing::kSettledAfter + std::chrono::milliseconds(50));
        state.early_listing->start(runtime.interactive(), folder);
    }
    // Blocks the test thread until the early read is done, so that what a test changes next is
    // certain to come after it.
    void wait_for_early_read(const std::string& folder) {
        boost::asio::co_spawn(runtime.async(), state.early_listing->ready(folder), boost::asio::use_future).get();
    }
    // "name size" of every row, sorted.
    std::vector<std::string> rows(const std::string& folder) {
        // The new variable hides the method of the same name even in its own initialiser, so the
        // call needs this->.
        auto answer = this->answer("list_dir", {{"path", folder}});
        EXPECT_EQ(answer.kind, Answer::Kind::Json) << answer.text;
        std::vector<std::string> rows;
        // The text of a failure isn't JSON and parsing it would throw; the check above has already
        // recorded the error.
        if (answer.kind != Answer::Kind::Json)
            return rows;
        auto listing = json::parse(answer.text);
        for (const auto& row : listing.at("entries").as_array())
            rows.push_back(std::string(row.at("name").as_string()) + " " + std::to_string(row.at("size").as_int64()));
        // Directory order isn't fixed, so the rows are sorted before they are compared.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

TEST(FsCommands, ListDirOfTheStartFolderShowsNamesChangedAfterItsEarlyRead) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> change;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"added", [](const TempDir& dir) { test::write_file(dir / "c.txt", "ccc"); }, {"a.txt 1", "b.txt 2", "c.txt 3"}},
        {"removed", [](const TempDir& dir) { std::filesystem::remove(dir / "b.txt"); }, {"a.txt 1"}},
        {"renamed", [](const TempDir& dir) { std::filesystem::rename(dir / "b.txt", dir / "d.txt"); },
         {"a.txt 1", "d.txt 2"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        test::write_file(dir / "a.txt", "a");
        test::write_file(dir / "b.txt", "bb");
        // Built after both files are written, so the early read sees a.txt and b.txt and the
        // change below makes its result out of date.
        EarlyHarness h(dir.path());
        h.wait_for_early_read(dir.path());
        c.change(dir);
        EXPECT_EQ(h.rows(dir.path()), c.rows) << c.name;
        // Asked twice because the early read can serve two listings, and neither may show the old
        // names.
        EXPECT_EQ(h.rows(dir.path()), c.rows) << c.name;
    }
}

// Both panels' first look at the start folder is answered by the early read; after that the folder is
// read again, so a file that grew without changing the folder shows its new size.
TEST(FsCommands, ListDirAnswersTheTwoPanelsFromTheEarlyReadThenReadsAgain) {
    TempDir dir;
    test::write_file(dir / "a.txt", "a");
    EarlyHarness h(dir.path());
    h.wait_for_early_read(dir.path());
    // Rewriting an existing file changes the file's own size and time but not the folder's, so the
    // folder gives no sign that the early read is old.
    test::write_file(dir / "a.txt", "a grown");
    EXPECT_EQ(h.rows(dir.path()), std::vector<std::string>{"a.txt 1"});
    EXPECT_EQ(h.rows(dir.path()), std::vector<std::string>{"a.txt 1"});
    // The third call reads the disk and sees the 7 bytes of "a grown".
    EXPECT_EQ(h.rows(dir.path()), std::vector<std::string>{"a.txt 7"});
}

// A call that arrives while the early read still runs gets the whole folder, and other folders are
// listed as usual meanwhile.
TEST(FsCommands, ListDirWhileTheEarlyReadRuns) {
    TempDir dir;
    TempDir other;
    test::write_file(other / "x.txt", "x");
    // Enough files that the early read is likely still under way when the calls below arrive; this
    // test doesn't wait for it.
    for (int i = 0; i < 3000; ++i)
        test::write_file(dir / ("f" + std::to_string(i)), "");
    EarlyHarness h(dir.path());
    EXPECT_EQ(h.rows(other.path()), std::vector<std::string>{"x.txt 1"});
    // The full count shows that the call wasn't given a part of the listing read so far.
    EXPECT_EQ(h.rows(dir.path()).size(), 3000u);
}

// A start folder that cannot be read answers its own error, and once it exists it is listed.
TEST(FsCommands, ListDirOfAStartFolderThatFailedItsEarlyRead) {
    TempDir parent;
    // Only the name is formed here; the folder doesn't exist until after the first listing has
    // failed.
    std::string folder = parent / "later";
    EarlyHarness h(folder);
    // The wait also ends when the early read has failed, so a missing folder doesn't hold it up.
    h.wait_for_early_read(folder);
    auto answer = h.answer("list_dir", {{"path", folder}});
    EXPECT_EQ(answer.kind, Answer::Kind::Failure);
    EXPECT_EQ(answer.text, folder + ": No such file or directory (os error 2)");
    std::filesystem::create_directory(folder);
    test::write_file(folder + "/n.txt", "n");
    // The earlier failure isn't kept as the answer: the next call finds the new folder and its
    // file.
    EXPECT_EQ(h.rows(folder), std::vector<std::string>{"n.txt 1"});
}

TEST(FsCommands, RegisteredAsAsync) {
    FsHarness h;
    for (const char* name : {"list_dir", "dir_size", "read_slice"})
        EXPECT_EQ(h.table.mode(name), Mode::Async) << name;
}

} // namespace
} // namespace qv
