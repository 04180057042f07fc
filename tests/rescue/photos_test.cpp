// The photos folder: which items it shows, in what order, under which names, and the way back from
// the names a panel sends to the items.
#include "rescue_env.hpp"

#include "fs/listing.hpp"
#include "rescue/photos.hpp"
#include "storage/photos.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

using test::item_of;
using test::with;

constexpr std::uint64_t kMay1 = 1'714'564'800'000; // 2024-05-01 12:00 UTC

// The fixture fixes the time zone because names made from a date are written in local time. In
// another zone, noon on 1 May plus 1 h 2 min 3 s would not read "2024-05-01 13:02:03", and a date
// without a time could fall on the next day.
class Photos : public ::testing::Test {
  protected:
    // setenv changes the variable, and tzset makes the C library read it again, so the order of
    // the two matters.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// The state is optional so that a case can pass std::nullopt for an item without one. The size
// decides both whether a pending or stateless item is listed and where it sorts.
Item sized(std::string key, std::uint64_t size, std::optional<ItemState> state = ItemState::Pending) {
    return with(item_of(std::move(key), state), [&](Item& i) { i.size_bytes = size; });
}

// The path is text for the naming rules, and no file is created for it. Without approval such an
// item shows as "saved".
Item downloaded(std::string key, std::string local_path, std::uint64_t size = 10) {
    return with(sized(std::move(key), size, ItemState::Verified),
                [&](Item& i) { i.local_path = std::move(local_path); });
}

// There is no label, path or size here, so the date has to name the item. Being queued keeps it in
// the listing although its size is 0.
Item taken(std::string key, std::uint32_t seq, std::uint64_t when = kMay1, bool has_time = false) {
    return with(sized(std::move(key), 0, ItemState::Queued), [&](Item& i) {
        i.taken_ms = when;
        i.taken_has_time = has_time;
        i.seq = seq;
    });
}

// The default size of 1 puts such items level with each other, which leaves them in store order
// unless a case gives sizes.
Item labelled(std::string key, std::string label, std::uint64_t size = 1) {
    return with(sized(std::move(key), size, ItemState::Queued), [&](Item& i) { i.label = std::move(label); });
}

// The key is carried beside the two visible fields so that rows with similar names can still be
// told apart in a failure.
struct Row {
    std::string name;
    std::string ext;
    std::string key;
};

// The folder is read in two ways, as a listing and as named items, and both must agree row by row.
// That agreement is what lets a name from the listing lead to the right key.
std::vector<Row> rows_of(std::vector<Item> items) {
    Store store;
    store.change(0, [&](std::vector<Item>& held) { held = std::move(items); });
    auto listing = storage::list_photos_dir(store);
    auto named = named_photo_items(store);
    std::vector<Row> rows;
    // A difference in length is reported without ending the helper, so the loop below is bounded
    // by both sizes.
    EXPECT_EQ(listing.entries.size(), named.size());
    for (std::size_t i = 0; i < listing.entries.size() && i < named.size(); ++i) {
        EXPECT_EQ(listing.entries[i].name, named[i].name);
        rows.push_back({listing.entries[i].name, listing.entries[i].ext, named[i].item.media_key});
    }
    return rows;
}

// Comparing one text per listing shows every row of both sides when a case fails, and spares Row a
// comparison operator.
std::string shown(const std::vector<Row>& rows) {
    std::string out;
    for (const auto& row : rows)
        out += row.name + " | " + row.ext + " | " + row.key + "\n";
    return out;
}

// The expected rows stand in listing order, and their second field is the status word the listing
// puts in place of a file extension.
struct NamingCase {
    const char* name;
    std::vector<Item> items;
    std::vector<Row> expected;
};

TEST_F(Photos, ListsNamesAndOrdersTheItems) {
    // The name drops the "AF1Qip" start and keeps twelve characters of the rest: of the 17 letters
    // a to q, a to l remain, giving "item abcdefghijkl".
    const std::string af1 = "AF1Qip" + std::string("abcdefghijklmnopq"); // 17 more characters
    const NamingCase cases[] = {
        {"an empty store", {}, {}},
        {"deleted items are never listed",
         {with(downloaded("d", "/p/d.jpg"), [](Item& i) { i.state = ItemState::Deleted; })},
         {}},
        {"pending or stateless with neither size nor date is left out; queued or sized is not",
         {sized("p", 0), sized("n", 0, std::nullopt), sized("q", 0, ItemState::Queued), sized("s", 0x10),
          sized("t", 0, std::nullopt)},
         {{"item s", "", "s"}, {"item q", "queued", "q"}}},
        {"largest first, equal sizes in store order",
         {labelled("A", "a", 5), labelled("B", "b", 9), labelled("C", "c", 9), labelled("D", "d", 1)},
         {{"b", "queued", "B"}, {"c", "queued", "C"}, {"a", "queued", "A"}, {"d", "queued", "D"}}},
        {"status words",
         {with(downloaded("v1", "/p/1.jpg", 5), [](Item& i) { i.approved = true; }),
          downloaded("v2", "/p/2.jpg", 4),
          with(downloaded("f", "/p/3.jpg", 3),
               [](Item& i) {
                   // The item is failed and approved at once, which shows that failure outranks
                   // approval in the status word.
                   i.state = ItemState::Failed;
                   i.approved = true;
               })},
         {{"1.jpg", "approved", "v1"}, {"2.jpg", "saved", "v2"}, {"3.jpg", "failed", "f"}}},
        {"the same file name twice: the second gets the key's last six characters",
         {downloaded("key-aaaaaa", "/dl/IMG_1.jpg", 9), downloaded("key-bbbbbb", "C:\\dl\\IMG_1.jpg", 8)},
         {{"IMG_1.jpg", "saved", "key-aaaaaa"}, {"IMG_1.jpg (bbbbbb)", "saved", "key-bbbbbb"}}},
        {"a third alike with the same tail: the whole key too",
         {downloaded("x-123456", "/dl/a.jpg", 9), downloaded("y-123456", "/dl/a.jpg", 8),
          downloaded("z-123456", "/dl/a.jpg", 7)},
         {{"a.jpg", "saved", "x-123456"},
          {"a.jpg (123456)", "saved", "y-123456"},
          {"a.jpg (123456) (z-123456)", "saved", "z-123456"}}},
        {"one day without a time, numbered",
         {taken("s1", 1), taken("s2", 2), taken("s3", 3)},
         {{"2024-05-01", "queued", "s1"},
          {"2024-05-01 (2)", "queued", "s2"},
          {"2024-05-01 (3)", "queued", "s3"}}},
        {"a date with a time, seq 0 adds nothing",
         {taken("t", 0, kMay1 + 3'723'000, true)},
         {{"2024-05-01 13:02:03", "queued", "t"}}},
        {"the key when nothing else names the item",
         {with(item_of(af1, ItemState::Queued), [](Item& i) { i.size_bytes = 2; }), labelled("abc", "")},
         {{"item abcdefghijkl", "queued", af1}, {"item abc", "queued", "abc"}}},
        {"a key cut on whole characters",
         {labelled("AF1Qip\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                   "")},
         {{"item \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "queued",
           "AF1Qip\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}}},
        // Texts from the extension become names the page makes paths of.
        {"slashes and control characters never reach a name",
         {labelled("l1", "a/b\nc\x7f"
                         "d"),
          labelled("l2", ".."), labelled("l/3", "."), downloaded("p4", "/dl/", 1)},
         {{"a_b_c_d", "queued", "l1"},
          {"item l2", "queued", "l2"},
          {"item l_3", "queued", "l/3"},
          {"item p4", "saved", "p4"}}},
    };
    // The case name goes out with each mismatch, and EXPECT lets the later cases run after one
    // fails.
    for (const auto& c : cases)
        EXPECT_EQ(shown(rows_of(c.items)), shown(c.expected)) << c.name;
}

TEST_F(Photos, TheListingIsOneFlatFolderWithoutParentOrSpace) {
    Store store;
    store.change(0, [](std::vector<Item>& items) {
        // The size and the date differ from their defaults so that the row below can prove it took
        // them from the item.
        items = {with(downloaded("k", "/dl/a.jpg", 1234), [](Item& i) { i.taken_ms = kMay1; })};
    });
    auto listing = storage::list_photos_dir(store);
    EXPECT_EQ(listing.path, "photos://");
    EXPECT_EQ(listing.parent, std::nullopt);
    // Both sizes are absent rather than 0, so a reader can tell "not known" from a full disk.
    EXPECT_EQ(listing.free_bytes, std::nullopt);
    EXPECT_EQ(listing.total_bytes, std::nullopt);
    // This has to stop the test on failure, because the next line reads the first entry.
    ASSERT_EQ(listing.entries.size(), 1u);
    const auto& row = listing.entries[0];
    EXPECT_EQ(row.name, "a.jpg");
    EXPECT_EQ(row.ext, "saved");
    EXPECT_FALSE(row.is_dir);
    EXPECT_EQ(row.size, 1234u);
    // The row's time is when the photo was taken. No file lies at the item's path, so it cannot
    // come from the disk.
    EXPECT_EQ(row.mtime_ms, kMay1);
    EXPECT_FALSE(row.hidden);
}

TEST_F(Photos, EveryPathBelowThePrefixListsTheSameFolder) {
    auto store = std::make_shared<Store>();
    store->change(0, [](std::vector<Item>& items) { items = {labelled("k", "x")}; });
    for (const char* path : {"photos://", "photos://a/b", "photos://x"}) {
        auto listing = fs::list_dir(path, store);
        // The message is built only when the assertion fails, so error() is not called on a
        // listing that succeeded.
        ASSERT_TRUE(listing) << path << ": " << listing.error().message();
        EXPECT_EQ(listing->path, "photos://") << path;
        ASSERT_EQ(listing->entries.size(), 1u) << path;
        EXPECT_EQ(listing->entries[0].name, "x") << path;
    }
    // The prefix is exact: in another letter case it is a local path.
    auto local = fs::list_dir("Photos://", store);
    // As a local path this is relative to the working directory, where no such folder is expected
    // to exist.
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().message(), "Photos://: No such file or directory (os error 2)");
}

TEST_F(Photos, NamesLeadBackToKeysInListingOrder) {
    Store store;
    store.change(0, [](std::vector<Item>& items) {
        // The sizes are 1, 9 and 1, so the listing runs b, s, m: the largest first, then the two
        // equal ones in store order.
        items = {labelled("small", "s"), with(labelled("big", "b"), [](Item& i) { i.size_bytes = 9; }),
                 labelled("mid", "m")};
    });
    auto named = named_photo_items(store);
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> keys;
    };
    // Asking for m and b gives big before mid, since the listing's order counts and not the
    // request's. A repeated name yields one key and an unknown one none. "item big" finds nothing
    // because that item is named by its label.
    const Case cases[] = {
        {{"m", "b"}, {"big", "mid"}},
        {{"s", "s", "nothing"}, {"small"}},
        {{}, {}},
        {{"item big"}, {}},
    };
    // These cases have no name of their own, so the requested names are printed to identify the
    // one that failed.
    for (const auto& c : cases)
        EXPECT_EQ(media_keys_for_names(named, c.names), c.keys) << ::testing::PrintToString(c.names);
}

} // namespace
} // namespace qv
