// The rescue commands as the page calls them: exact answers and texts, the local-only destination
// made at queue time, the settings file, the bridge's start, and answers that never wait on the window.
#include "../fs/fixture.hpp"
#include "app/command_groups.hpp"
#include "rescue/bridge_file.hpp"
#include "rescue/operations.hpp"
#include "test_shell.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>

namespace qv {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Six of the transfer cases below expect this exact text, so a change of wording in the program is
// followed here once.
constexpr std::string_view kLocalOnly =
    "Photos items can only be filed to a local folder for now; point the other panel at a disk";

// Fields not named here keep their defaults. An empty state is allowed and stands for an item that
// has none, which the JSON answer shows as null.
Item item(std::string key, std::optional<ItemState> state, std::uint64_t size, std::string label) {
    Item made;
    made.media_key = std::move(key);
    made.state = state;
    made.size_bytes = size;
    made.label = std::move(label);
    return made;
}

// Named in the photos folder, largest first: beach.jpg (pending), cat.jpg (queued), dog.jpg (saved).
std::vector<Item> library() {
    // This item has no label, so it goes by the last part of its local path, dog.jpg. Its 120
    // downloaded bytes differ from the listed 100 so that the summary's bytes_verified shows which
    // of the two is added up. The deleted gone.jpg and ghost.jpg with its size of 0 are counted in
    // the summary but are not listed by name, so they cannot be selected for a transfer.
    auto dog = item("keyC00", ItemState::Verified, 100, "");
    dog.local_path = "/downloads/dog.jpg";
    dog.downloaded_bytes = 120;
    auto gone = item("keyD00", ItemState::Deleted, 50, "gone.jpg");
    return {item("AF1QipBeach", ItemState::Pending, 300, "beach.jpg"),
            item("keyB00", ItemState::Queued, 200, "cat.jpg"), dog, gone,
            item("keyE00", ItemState::Pending, 0, "ghost.jpg")};
}

// The whole program without a window, its data folder a fresh temporary one holding the rescue file.
struct Rescue {
    // Members are destroyed in reverse order, so the temporary folder outlives the harness whose
    // store keeps its file there.
    TempDir dir;
    test::Harness h;
    explicit Rescue(std::vector<Item> items = library()) {
        h.shell.dir = dir.path();
        register_rescue_commands(h.table);
        // The path is set before the items are put in, because change also writes the rescue file,
        // and the transfer test reads that file back. Filling the store this way leaves the
        // revision at 0, which the first summary expects.
        set_store_path(*h.state.store, dir / "photos-rescue.json");
        h.state.store->change(0, [&](std::vector<Item>& held) { held = std::move(items); });
    }

    // The JSON answer, or "failed: <text>".
    std::string call(const std::string& name, std::string_view args = "{}") {
        // The arguments must be a JSON object. Anything else throws here, so a mistyped case fails
        // as an exception and not as an answer of the command.
        auto outcome = h.call(name, boost::json::parse(args).as_object());
        if (!outcome.answer)
            return "no answer";
        if (outcome.answer->kind == Answer::Kind::Failure)
            return "failed: " + outcome.answer->text;
        return outcome.answer->text;
    }
    // The item is returned as a copy taken now, so it has to be fetched again after a call that
    // changes the store. An unknown key gives a default item, whose fields then fail the
    // comparisons.
    Item stored(const std::string& key) {
        for (auto& held : h.state.store->items())
            if (held.media_key == key)
                return held;
        return {};
    }
};

// Paths go through this before they are put into argument or answer texts, so that quotes and
// backslashes in them are escaped.
std::string json_string(std::string_view text) {
    return boost::json::serialize(boost::json::value(text));
}

TEST(RescueCommands, AnswersRecordsInTheirFieldOrder) {
    Rescue r;
    struct Case {
        const char* name;
        const char* args;
        std::string expected;
    };
    // The cases share one store and run in order, each seeing what the earlier ones did: the two
    // approve calls between the summaries take the revision from 0 to 2 and leave the counts
    // alone. In the second, keyB00 is only queued and nope is unknown, so 1 is answered. The port
    // 65536 is one more than 16 bits can hold and is refused as an argument, before any start.
    const Case cases[] = {
        {"rescue_bridge_info", "{}", R"({"running":false,"port":0,"token":"","auto_discoverable":false})"},
        {"rescue_autostart", "{}", "true"}, // no settings file yet
        {"rescue_summary", "{}",
         R"({"revision":0,"total":5,"pending":2,"queued":1,"verified":1,"failed":0,"deleted":1,)"
         R"("bytes_verified":120,"bytes_deleted":50})"},
        {"rescue_approve", R"({"mediaKeys":[],"approved":true})", "0"},
        // Only a verified item takes the mark; clearing it counts every named item.
        {"rescue_approve", R"({"mediaKeys":["keyC00","keyB00","nope"],"approved":true})", "1"},
        {"rescue_summary", "{}",
         R"({"revision":2,"total":5,"pending":2,"queued":1,"verified":1,"failed":0,"deleted":1,)"
         R"("bytes_verified":120,"bytes_deleted":50})"},
        {"rescue_approve", R"({"mediaKeys":["keyC00","keyB00"],"approved":false})", "2"},
        {"rescue_bridge_start", R"({"port":65536})",
         "failed: invalid args `port` for command `rescue_bridge_start`: invalid value: integer `65536`, "
         "expected u16"},
        {"rescue_approve", R"({"mediaKeys":["keyC00"]})",
         "failed: invalid args `approved` for command `rescue_approve`: command rescue_approve missing "
         "required key approved"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.call(c.name, c.args), c.expected) << c.name << " " << c.args;
}

TEST(RescueCommands, ItemsAreAnsweredWholeInStoreOrder) {
    // The answer is compared as text, so field order, escaping and defaults are all fixed by it; a
    // new field of an item has to be added here as well. The first item has values other than the
    // defaults, the second is almost bare.
    auto queued = item("k1", ItemState::Queued, 5, "a \"b\"");
    queued.dest_dir = "/x";
    queued.delete_after = true;
    queued.taken_ms = 1714564800000;
    queued.seq = 2;
    // The smaller item would come last if the list were sorted by size as in the photos folder; k1
    // and k2 are also in the order given. The second item's missing state must come out as null,
    // not as an empty text.
    Rescue r({queued, item("k2", std::nullopt, 0, "")});
    EXPECT_EQ(
        r.call("rescue_items"),
        R"([{"media_key":"k1","label":"a \"b\"","size_text":"","size_bytes":5,"taken_ms":1714564800000,)"
        R"("taken_has_time":false,"state":"queued","local_path":"","downloaded_bytes":0,"verdict":"",)"
        R"("detail":"","approved":false,"dest_dir":"/x","delete_after":true,"attempts":0,"file_error":"","seq":2},)"
        R"({"media_key":"k2","label":"","size_text":"","size_bytes":0,"taken_ms":0,"taken_has_time":false,)"
        R"("state":null,"local_path":"","downloaded_bytes":0,"verdict":"","detail":"","approved":false,)"
        R"("dest_dir":"","delete_after":false,"attempts":0,"file_error":"","seq":0}])");
}

TEST(RescueCommands, PhotosRequestTransferQueuesOnlyIntoALocalFolderItMakes) {
    struct Case {
        const char* what;
        std::string names; // JSON list
        std::string dest;  // "@" stands for the test's folder
        bool delete_after;
        std::string expected;            // answer, or "failed: <text>" with "@" for the test's folder
        std::string made;                // a folder that must exist afterwards ("" for none)
        std::vector<std::string> queued; // keys then queued into `made`
    };
    // Each refused destination fails on its own, with a name that could have been queued. The next
    // case turns this round: the folder is fine but no name is listed, so the answer is "Nothing
    // selected". A stale name beside a valid one is just skipped, and dog.jpg named twice counts
    // once, which gives 2 and not 3. The non-breaking space shows that trimming covers more than
    // ASCII blanks.
    const Case cases[] = {
        {"blank destination",
         R"(["beach.jpg"])",
         " \t ",
         false,
         "failed: Pick a destination folder in the other panel",
         "",
         {}},
        {"empty destination",
         R"(["beach.jpg"])",
         "",
         false,
         "failed: Pick a destination folder in the other panel",
         "",
         {}},
        {"a connection's folder",
         R"(["beach.jpg"])",
         "qv://c1/photos",
         false,
         "failed: " + std::string(kLocalOnly),
         "",
         {}},
        {"the photos folder",
         R"(["beach.jpg"])",
         "photos://",
         false,
         "failed: " + std::string(kLocalOnly),
         "",
         {}},
        {"the drive list",
         R"(["beach.jpg"])",
         "drives://",
         false,
         "failed: " + std::string(kLocalOnly),
         "",
         {}},
        {"inside a zip",
         R"(["beach.jpg"])",
         "@/a.zip!/in",
         false,
         "failed: " + std::string(kLocalOnly),
         "",
         {}},
        {"a relative text", R"(["beach.jpg"])", "out", false, "failed: " + std::string(kLocalOnly), "", {}},
        {"a connection's folder behind spaces",
         R"(["beach.jpg"])",
         "  qv://c1/x",
         false,
         "failed: " + std::string(kLocalOnly),
         "",
         {}},
        {"names of nothing listed",
         R"(["gone.jpg","ghost.jpg","nope.jpg"])",
         "@/none",
         false,
         "failed: Nothing selected",
         "",
         {}},
        {"trimmed, made with its parents, stale names ignored",
         R"(["beach.jpg","stale.jpg"])",
         "\u00a0 @/out/sub \n",
         false,
         "1",
         "@/out/sub",
         {"AF1QipBeach"}},
        {"a verified item queued again, each once",
         R"(["dog.jpg","cat.jpg","dog.jpg"])",
         "@/out",
         true,
         "2",
         "@/out",
         {"keyB00", "keyC00"}},
        {"a file where the folder goes",
         R"(["cat.jpg"])",
         "@/file.txt",
         false,
         "failed: @/file.txt: File exists (os error 17)",
         "",
         {}},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder and store, since a transfer changes the items and makes
        // folders that the next case must not find.
        Rescue r;
        write_file(r.dir / "file.txt", "x");
        // The temporary folder's path is known only at run time, so "@" in destinations and
        // expected texts is filled in here; a text without it passes through unchanged.
        auto at = [&](std::string text) { return std::regex_replace(text, std::regex("@"), r.dir.path()); };
        auto before = r.h.state.store->items();
        auto args = R"({"names":)" + c.names + R"(,"destDir":)" + json_string(at(c.dest)) + R"(,"deleteAfter":)" +
                    (c.delete_after ? "true" : "false") + "}";
        EXPECT_EQ(r.call("photos_request_transfer", args), at(c.expected)) << c.what;
        // No queued keys means the case was refused. The rescue file must then hold exactly the
        // items from before the call, and the folder "none" must not exist: the names are checked
        // before the destination is made.
        if (c.queued.empty()) {
            EXPECT_EQ(test::read_file(r.dir / "photos-rescue.json"), items_file_text(before)) << c.what;
            EXPECT_FALSE(std::filesystem::exists(r.dir / "none")) << c.what;
            continue;
        }
        EXPECT_TRUE(std::filesystem::is_directory(at(c.made))) << c.what;
        for (const auto& key : c.queued) {
            auto now = r.stored(key);
            EXPECT_EQ(now.state, ItemState::Queued) << c.what << " " << key;
            EXPECT_EQ(now.dest_dir, at(c.made)) << c.what << " " << key;
            EXPECT_EQ(now.delete_after, c.delete_after) << c.what << " " << key;
        }
    }
}

TEST(RescueCommands, AQueuedVerifiedItemKeepsItsDownload) {
    Rescue r;
    // The mark is set first so that the last check means something: queuing again must clear it,
    // while the path and size of the earlier download stay.
    ASSERT_EQ(r.call("rescue_approve", R"({"mediaKeys":["keyC00"],"approved":true})"), "1");
    ASSERT_EQ(r.call("photos_request_transfer", R"({"names":["dog.jpg"],"destDir":)" + json_string(r.dir / "out") +
                                                    R"(,"deleteAfter":false})"),
              "1");
    auto dog = r.stored("keyC00");
    EXPECT_EQ(dog.local_path, "/downloads/dog.jpg");
    EXPECT_EQ(dog.downloaded_bytes, 120u);
    EXPECT_FALSE(dog.approved);
}

TEST(RescueCommands, AutostartSettingKeepsTheRestOfTheFile) {
    Rescue r;
    auto file = r.dir / "bridge-token.json";
    // The file starts with a token and a time that the command does not know about from its
    // arguments. Both must survive every write below.
    write_file(file, R"({"token":"t","port":8788,"issued_ms":1})");
    struct Case {
        const char* args;
        std::string answer;
        std::string file;
        const char* autostart;
    };
    // The cases build on each other through the one file. Without a port, or with null, the saved
    // 8788 stays; 0 is a value like another and is written; 9000 then replaces it. The expected
    // texts have their keys in alphabetical order although the file above did not.
    const Case cases[] = {
        {R"({"autostart":false})", "null", R"({"autostart":false,"issued_ms":1,"port":8788,"token":"t"})",
         "false"},
        {R"({"autostart":false,"port":null})", "null",
         R"({"autostart":false,"issued_ms":1,"port":8788,"token":"t"})", "false"},
        {R"({"autostart":true,"port":0})", "null", R"({"autostart":true,"issued_ms":1,"port":0,"token":"t"})",
         "true"},
        {R"({"autostart":false,"port":9000})", "null",
         R"({"autostart":false,"issued_ms":1,"port":9000,"token":"t"})", "false"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r.call("rescue_set_autostart", c.args), c.answer) << c.args;
        EXPECT_EQ(read_file(file), c.file) << c.args;
        // The setting is read back through the command as well, so the file's text and what the
        // program makes of it are both checked.
        EXPECT_EQ(r.call("rescue_autostart"), c.autostart) << c.args;
    }
}

TEST(RescueCommands, ASettingThatCannotBeSavedSaysWhy) {
    Rescue r;
    // A plain file is put where the data folder should be. Nothing can be opened or made below it,
    // which gives error 20 whatever rights the test's user has, even for root.
    auto not_a_folder = r.dir / "data";
    write_file(not_a_folder, "");
    r.h.shell.dir = not_a_folder;
    EXPECT_EQ(r.call("rescue_set_autostart", R"({"autostart":false})"),
              "failed: " + not_a_folder + ": Not a directory (os error 20)");
    // The failed save leaves no setting behind, and a setting that cannot be read counts as true,
    // the same answer as with no file.
    EXPECT_EQ(r.call("rescue_autostart"), "true");
}

TEST(RescueCommands, WithoutADataFolder) {
    Rescue r;
    // The shell now reports a failure when asked for its data folder. The commands that need to
    // write pass its text on, while reading the setting falls back to true. The last check shows
    // that the refused start left no bridge running.
    r.h.shell.data_dir_failure = "unknown path";
    EXPECT_EQ(r.call("rescue_set_autostart", R"({"autostart":false})"), "failed: unknown path");
    EXPECT_EQ(r.call("rescue_autostart"), "true");
    EXPECT_EQ(r.call("rescue_bridge_start"), "failed: unknown path");
    EXPECT_EQ(r.call("rescue_bridge_info"),
              R"({"running":false,"port":0,"token":"","auto_discoverable":false})");
}

// The page's check of any file: the report in its field order, the size rule chosen by `rounded`,
// and a report, never a failure, for a file that is missing or cut short.
TEST(RescueCommands, VerifyMediaAnswersTheReportOfTheFile) {
    Rescue r;
    // A JPEG of 1,000 bytes: start of image, a comment segment filling it, end of image.
    std::string whole(1000, 'x');
    // The two length bytes 03 E2 are 994 and count themselves. The segment starts its length at
    // offset 4 and so ends at 998, exactly where the end marker is put. Both replacements put in
    // as many bytes as they take out, so the size stays 1,000.
    whole.replace(0, 6, "\xFF\xD8\xFF\xFE\x03\xE2");
    whole.replace(998, 2, "\xFF\xD9");
    auto photo = r.dir / "photo.jpg";
    auto cut = r.dir / "cut.jpg";
    write_file(photo, whole);
    // The cut falls inside the comment segment, so the start is still that of a JPEG but the end
    // marker is lost.
    write_file(cut, whole.substr(0, 600));
    // The rest starts with a comma, as it continues the object after the path; the path differs
    // from run to run and is filled in here.
    auto report = [](const std::string& path, std::string_view rest) {
        return R"({"path":)" + json_string(path) + std::string(rest);
    };
    struct Case {
        std::string args;
        std::string expected;
    };
    // With no expected size, or null, the size is not judged. The cut file is 400 bytes short of
    // 1,000, which the rounded rule would allow, so its verdict comes from the missing end marker
    // alone. The missing file gets a report with 0 bytes, while a missing path argument is a
    // failure, since there is no file to report on.
    const Case cases[] = {
        {R"({"path":)" + json_string(photo) + "}",
         report(photo, R"(,"format":"jpeg","bytes":1000,"expected_bytes":null,"verdict":"ok","detail":"",)"
                       R"("safe_to_delete_source":true})")},
        // Rounded: the library's size may be off by up to 510 bytes below 1,000,000.
        {R"({"path":)" + json_string(photo) + R"(,"expectedBytes":1510,"rounded":true})",
         report(photo, R"(,"format":"jpeg","bytes":1000,"expected_bytes":1510,"verdict":"ok","detail":"",)"
                       R"("safe_to_delete_source":true})")},
        {R"({"path":)" + json_string(photo) + R"(,"expectedBytes":1511,"rounded":true})",
         report(
             photo,
             R"(,"format":"jpeg","bytes":1000,"expected_bytes":1511,"verdict":"size_mismatch",)"
             R"x("detail":"expected about 1511 bytes, got 1000 (off by 511)","safe_to_delete_source":false})x")},
        // Not rounded, or rounded left out: the size must be exact.
        {R"({"path":)" + json_string(photo) + R"(,"expectedBytes":1001,"rounded":null})",
         report(
             photo,
             R"(,"format":"jpeg","bytes":1000,"expected_bytes":1001,"verdict":"size_mismatch",)"
             R"x("detail":"expected about 1001 bytes, got 1000 (off by 1)","safe_to_delete_source":false})x")},
        {R"({"path":)" + json_string(photo) + R"(,"expectedBytes":1000,"rounded":false})",
         report(photo, R"(,"format":"jpeg","bytes":1000,"expected_bytes":1000,"verdict":"ok","detail":"",)"
                       R"("safe_to_delete_source":true})")},
        {R"({"path":)" + json_string(photo) + R"(,"expectedBytes":null,"rounded":true})",
         report(photo, R"(,"format":"jpeg","bytes":1000,"expected_bytes":null,"verdict":"ok","detail":"",)"
                       R"("safe_to_delete_source":true})")},
        {R"({"path":)" + json_string(cut) + R"(,"expectedBytes":1000,"rounded":true})",
         report(
             cut,
             R"(,"format":"jpeg","bytes":600,"expected_bytes":1000,"verdict":"truncated",)"
             R"("detail":"no end-of-image marker: the download stopped early","safe_to_delete_source":false})")},
        {R"({"path":)" + json_string(r.dir / "gone.jpg") + R"(,"expectedBytes":5})",
         report(r.dir / "gone.jpg",
                R"(,"format":"unknown","bytes":0,"expected_bytes":5,"verdict":"unreadable",)"
                R"("detail":"file not found","safe_to_delete_source":false})")},
        {R"({"expectedBytes":5})", "failed: invalid args `path` for command `verify_media`: command "
                                   "verify_media missing required key path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.call("verify_media", c.args), c.expected) << c.args;
    EXPECT_EQ(read_file(photo), whole) << "the check only reads";
}

// A listener on 127.0.0.1, held while the object lives.
struct HeldPort {
    // The context comes before the acceptor because the acceptor is built on it and must be
    // destroyed first.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor;
    // Port 0 lets the system choose a free port, and port() tells which one it was. The
    // constructor binds and listens at once and throws when the port is taken, which the bridge
    // test uses to learn whether a port is free.
    explicit HeldPort(std::uint16_t port = 0)
        : acceptor(context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port)) {}
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

std::string saved_token(const std::string& dir) {
    // A file that is missing, is no JSON object or has no token throws here, so a bridge that
    // saved nothing fails the test at this point.
    auto saved = boost::json::parse(read_file(dir + "/bridge-token.json")).as_object();
    return std::string(saved.at("token").as_string());
}

TEST(RescueCommands, BridgeStartOnTheFirstFreeUsualPortLoadsTheRescueFile) {
    // The test takes port 8787 itself and expects 8788 to be free, which cannot be promised on a
    // machine where other programs listen. It runs only when QV_PRIVATE_NETWORK is exactly "1".
    if (const char* isolated = std::getenv("QV_PRIVATE_NETWORK"); !isolated || std::string(isolated) != "1")
        GTEST_SKIP() << "the usual ports are only ours in a network of our own";
    TempDir dir;
    // One item is enough to tell a loaded file from an empty store: the summary at the end must
    // show a total of 1.
    write_file(dir / "photos-rescue.json", R"([{"media_key":"k","state":"failed","size_bytes":7}])");
    test::Harness h; // its store has no file yet, as when start-up found no data folder at first
    h.shell.dir = dir.path();
    register_rescue_commands(h.table);
    // With 8787 held by this listener the start has to move on, so 8788 in the answer shows that
    // the next port was tried. The listener stays until the test ends.
    HeldPort busy(8787);
    auto started = h.call("rescue_bridge_start", boost::json::object{});
    ASSERT_TRUE(started.answer);
    // The token is random, so the expected answer is built from the one saved in the file. That
    // also proves that the file and the answer hold the same token.
    auto token = saved_token(dir.path());
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
    auto expected = R"({"running":true,"port":8788,"token":")" + token + R"(","auto_discoverable":true})";
    EXPECT_EQ(started.answer->text, expected);
    EXPECT_EQ(h.call("rescue_bridge_info", boost::json::object{}).answer->text, expected);
    // A running bridge is answered as it is: no second server on the port asked for.
    HeldPort probe;
    // Listening and closing again yields a port number that was free a moment ago, which the
    // second start is then asked to use.
    auto asked = probe.port();
    probe.acceptor.close();
    EXPECT_EQ(h.call("rescue_bridge_start", boost::json::object{{"port", asked}}).answer->text, expected);
    // Taking the port must succeed: had the second call opened a server there, this listener could
    // not be made.
    EXPECT_NO_THROW(HeldPort{asked});
    // The store in this harness was never given a path or any items, so the item counted here can
    // only have come from the file during the start.
    auto summary = h.call("rescue_summary", boost::json::object{}).answer->text;
    EXPECT_NE(summary.find(R"("total":1,)"), std::string::npos) << summary;
}

TEST(RescueCommands, BridgeStartElsewhereIsNotDiscoverable) {
    TempDir dir;
    test::Harness h;
    h.shell.dir = dir.path();
    register_rescue_commands(h.table);
    HeldPort probe;
    // A free port outside the usual choice is found in the same way as above, by opening a
    // listener and closing it before the bridge takes the port.
    auto port = probe.port();
    probe.acceptor.close();
    // The caller names the port here, and the answer then says that the bridge cannot be found on
    // its own, though it runs and its token is saved as usual.
    auto started = h.call("rescue_bridge_start", boost::json::object{{"port", port}});
    ASSERT_TRUE(started.answer);
    EXPECT_EQ(started.answer->text, R"({"running":true,"port":)" + std::to_string(port) + R"(,"token":")" +
                                        saved_token(dir.path()) + R"(","auto_discoverable":false})");
}

// While a write of the rescue file holds the items lock, the call returns to the window at once and
// answers once the lock is free.
TEST(RescueCommands, StoreCommandsNeverHoldTheWindow) {
    struct Case {
        const char* name;
        std::string args;
    };
    // The four commands differ in how they use the store, two reading and two changing it, and
    // each has to leave the calling thread alone while the lock is held.
    for (const auto& c : std::initializer_list<Case>{
             {"rescue_summary", "{}"},
             {"rescue_items", "{}"},
             {"rescue_approve", R"({"mediaKeys":["keyC00"],"approved":true})"},
             {"photos_request_transfer", R"({"names":["cat.jpg"],"destDir":"/tmp","deleteAfter":false})"},
         }) {
        Rescue r;
        std::promise<void> release;
        std::promise<void> holding;
        auto writer = std::async(std::launch::async, [&] {
            // The callback runs with the items lock held, so the lock stays taken until release is
            // set. This stands in for a slow write of the file.
            r.h.state.store->read([&](const std::vector<Item>&) {
                holding.set_value();
                release.get_future().wait();
                return 0;
            });
        });
        // Without this wait the command could be sent before the other thread has the lock, and
        // the test would pass without showing anything.
        holding.get_future().wait();
        // The reply is shared with the call, because the answer arrives after the dispatch has
        // returned.
        auto reply = std::make_shared<test::RecordingReply>();
        // The dispatch gets a thread of its own, so that a call which does block shows up as a
        // timeout after five seconds and does not hang the test.
        auto dispatched = std::async(std::launch::async, [&] {
            return r.h.table.dispatch_invoke(
                r.h.app, Call{c.name, boost::json::parse(c.args).as_object(),
                              std::make_shared<CallingWindow>(CallingWindow{"main"}), reply});
        });
        // This check and the next must not leave the loop body early. The lock is released only
        // below, and the futures wait for their threads when destroyed, so an early return would
        // hang for good.
        EXPECT_EQ(dispatched.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.name;
        // A count of 0 shows that the quick return was not an early answer given without waiting
        // for the items.
        EXPECT_EQ(reply->count(), 0u) << c.name;
        release.set_value();
        writer.get();
        // Only now, with the lock free, can the command finish. Its answer is waited for inside
        // the loop body, while the store and the folder of this case still exist.
        auto answer = reply->wait();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_NE(answer->kind, Answer::Kind::Failure) << c.name << ": " << answer->text;
    }
}

} // namespace
} // namespace qv
