// The inventory merge and the download queue: what the library may change, what the user's choices
// keep, and the order in which downloads go out.
#include "rescue_env.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::item_of;
using test::shown;
using test::with;
using test::StoreEnv;

constexpr std::uint64_t kMay1 = 1'714'564'800'000; // 2024-05-01 12:00 UTC
// Exactly one day after kMay1 and at the same time of day, so adding a few seconds to either stays
// within its day.
constexpr std::uint64_t kMay2 = kMay1 + 86'400'000;

// Builds an item as the library describes it, with no state and no sequence number. The size text
// goes with the size: 100 gives "100 B", and 0 leaves it empty, which a merge takes as nothing
// said.
Item described(std::string key, std::string label = "", std::uint64_t size = 0, std::uint64_t taken = 0,
               bool has_time = false) {
    auto item = item_of(std::move(key), std::nullopt);
    item.label = std::move(label);
    item.size_bytes = size;
    item.size_text = size ? std::to_string(size) + " B" : "";
    item.taken_ms = taken;
    item.taken_has_time = has_time;
    return item;
}

// The expected items are the whole store in order: those stored before keep their places and new
// ones follow in batch order. A key met twice in one batch can count as added and as updated.
struct MergeCase {
    const char* name;
    std::vector<Item> stored;
    std::vector<Item> batch;
    std::vector<Item> expected;
    std::uint64_t added;
    std::uint64_t updated;
};

// Sequence numbers are given per calendar day, so the zone is fixed first to make the days the
// same on every machine.
TEST(Inventory, MergesTheBatchByTheLibrarysDescriptionOnly) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Turns a description into what the merge stores for it: pending, with its number within the
    // day.
    auto pending = [](Item item, std::uint32_t seq) {
        item.state = ItemState::Pending;
        item.seq = seq;
        return item;
    };
    // Everything a finished deletion may leave is filled in. When the library reports the key
    // again, the approval, the wish to delete and the folder must go, or the returned item would
    // carry consent given for the earlier one. The path, verdict and number stay.
    auto deleted = with(described("d", "old", 10, kMay1), [](Item& i) {
        i.state = ItemState::Deleted;
        i.approved = true;
        i.delete_after = true;
        i.dest_dir = "/photos/2024";
        i.local_path = "/photos/2024/d.jpg";
        i.verdict = "ok";
        i.seq = 1;
    });
    // The extension's word on anything but the description is never taken.
    auto forged = with(described("n", "new", 7, kMay1), [](Item& i) {
        // Each field here would bring the item nearer to deletion or point it at a foreign path if
        // it were taken over. The expected item has none of them, and its number is 1, not the 9
        // that was sent.
        i.state = ItemState::Verified;
        i.approved = true;
        i.seq = 9;
        i.dest_dir = "/etc";
        i.delete_after = true;
        i.local_path = "/etc/passwd";
        i.downloaded_bytes = 7;
        i.verdict = "ok";
        i.detail = "fine";
        i.attempts = 2;
        i.file_error = "x";
    });
    auto known = pending(described("k", "Beach", 100, kMay1), 1);
    // When x moves to the second day, that day holds 1 and 3, so x becomes 4: one past the
    // highest, not the free 2. On the day it left, y remains 2 and nothing moves up to 1.
    const MergeCase cases[] = {
        {"empty batch", {known}, {}, {known}, 0, 0},
        {"empty key is dropped", {}, {described("", "x", 1)}, {}, 0, 0},
        {"one new key twice adds one and updates it",
         {},
         {described("a", "first", 5), described("a", "second", 5)},
         {pending(described("a", "second", 5), 1)},
         1,
         1},
        {"same key again with nothing new", {}, {described("a", "same"), described("a", "same")},
         {pending(described("a", "same"), 1)}, 1, 0},
        {"zeros and empties change nothing", {known}, {described("k")}, {known}, 0, 0},
        {"label differing in case", {known}, {described("k", "beach")},
         {with(known, [](Item& i) { i.label = "beach"; })}, 0, 1},
        {"new size takes its text, even empty",
         {known},
         {with(described("k", "", 200), [](Item& i) { i.size_text.clear(); })},
         {with(known, [](Item& i) {
             // The text has to follow the number even when it is empty, or the item would say "100
             // B" beside 200 bytes.
             i.size_bytes = 200;
             i.size_text.clear();
         })},
         0,
         1},
        {"deleted comes back pending and keeps its copy",
         {deleted},
         {described("d")},
         {with(deleted, [](Item& i) {
             // The batch brought only the key, yet the item counts as updated, because coming back
             // from deletion is itself a change.
             i.state = ItemState::Pending;
             i.approved = false;
             i.delete_after = false;
             i.dest_dir.clear();
         })},
         0,
         1},
        {"new item keeps only its description (changed)", {}, {forged}, {pending(described("n", "new", 7, kMay1), 1)},
         1, 0},
        {"new time takes the next free number of its day, the old day keeps its gap",
         {pending(described("x", "", 0, kMay1), 1), pending(described("y", "", 0, kMay1), 2),
          pending(described("z", "", 0, kMay2), 1), pending(described("w", "", 0, kMay2), 3)},
         {described("x", "", 0, kMay2)},
         {pending(described("x", "", 0, kMay2), 4), pending(described("y", "", 0, kMay1), 2),
          pending(described("z", "", 0, kMay2), 1), pending(described("w", "", 0, kMay2), 3)},
         0,
         1},
        {"days number in batch order; times of day and unknown times group apart",
         {pending(described("s1", "", 0, kMay1), 1), pending(described("s2", "", 0, kMay1 + 1000), 2),
          pending(described("s3", "", 0, kMay1 + 2000), 3)},
         {described("s4", "", 0, kMay1 + 3000), described("o", "", 0, kMay2),
          described("t1", "", 0, kMay1, true), described("t2", "", 0, kMay1 + 1000, true), described("u1"),
          described("u2")},
         {pending(described("s1", "", 0, kMay1), 1), pending(described("s2", "", 0, kMay1 + 1000), 2),
          pending(described("s3", "", 0, kMay1 + 2000), 3), pending(described("s4", "", 0, kMay1 + 3000), 4),
          pending(described("o", "", 0, kMay2), 1), pending(described("t1", "", 0, kMay1, true), 1),
          pending(described("t2", "", 0, kMay1 + 1000, true), 1), pending(described("u1"), 1),
          pending(described("u2"), 2)},
         6,
         0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        StoreEnv env(row.stored);
        // The starting revision is read after StoreEnv has put the stored items in, so only the
        // merge's own steps are counted.
        auto before = env.store.revision();
        auto counts = merge_inventory(env.store, row.batch);
        EXPECT_EQ(counts.added, row.added);
        EXPECT_EQ(counts.updated, row.updated);
        EXPECT_EQ(shown(env.store.items()), shown(row.expected));
        // One merge raises the revision by two even when the batch is empty or changes nothing, so
        // a higher revision does not prove that an item differs.
        EXPECT_EQ(env.store.revision(), before + 2);
        // The file must hold the same items as memory by the time the merge returns.
        EXPECT_EQ(env.saved(), items_file_text(row.expected));
    }
}

// The count is of items queued, not of keys sent: "a" given twice counts once, and a deleted or
// unknown item counts nothing.
struct TransferCase {
    const char* name;
    Item stored;
    std::vector<std::string> keys;
    bool delete_after;
    Item expected;
    std::uint64_t count;
};

TEST(Inventory, RequestTransferQueuesAllButDeletedItems) {
    // Fills every field a download can leave behind, so that a field the request forgets to reset
    // shows up. The text in file_error marks a field the request must not touch.
    auto downloaded = [](ItemState state) {
        return with(item_of("a", state), [](Item& i) {
            i.local_path = "/dl/a.jpg";
            i.verdict = "download_failed";
            i.detail = "network";
            i.downloaded_bytes = 9;
            i.attempts = 3;
            i.approved = true;
            i.file_error = "kept";
        });
    };
    // What remains once the old download is forgotten: path, verdict, detail, byte count, attempts
    // and approval are back at their defaults, while the folder and the deletion wish come from
    // the request.
    auto queued_fresh = [](bool delete_after) {
        return with(item_of("a", ItemState::Queued), [&](Item& i) {
            i.dest_dir = "/photos";
            i.delete_after = delete_after;
            i.file_error = "kept";
        });
    };
    const TransferCase cases[] = {
        {"failed forgets its download", downloaded(ItemState::Failed), {"a"}, true, queued_fresh(true), 1},
        {"no state forgets it too", downloaded(ItemState::Pending), {"a", "a"}, false, queued_fresh(false), 1},
        {"verified keeps its download and loses approval", downloaded(ItemState::Verified), {"a"}, false,
         with(downloaded(ItemState::Queued),
              [](Item& i) {
                  // A verified item goes back to the queue with its path and attempts intact. The
                  // approval belonged to the earlier round and is dropped, so the item needs a new
                  // one before its original may go.
                  i.dest_dir = "/photos";
                  i.approved = false;
              }),
         1},
        {"deleted stays deleted", downloaded(ItemState::Deleted), {"a"}, true, downloaded(ItemState::Deleted), 0},
        {"unknown key", downloaded(ItemState::Failed), {"b"}, true, downloaded(ItemState::Failed), 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        StoreEnv env({row.stored});
        auto before = env.store.revision();
        EXPECT_EQ(request_transfer(env.store, row.keys, "/photos", row.delete_after), row.count);
        EXPECT_EQ(shown(env.store.items()), shown({row.expected}));
        // The request counts as one change of the store even when no item was queued.
        EXPECT_EQ(env.store.revision(), before + 1);
        EXPECT_EQ(env.saved(), items_file_text({row.expected}));
    }
}

TEST(Inventory, QueueServesFewestAttemptsThenLargestAndCountsTheUnready) {
    // An empty folder makes an item queued but not ready, since there is nowhere to file its
    // download.
    auto queued = [](std::string key, std::uint32_t attempts, std::uint64_t size, std::string dest = "/p") {
        return with(item_of(std::move(key), ItemState::Queued), [&](Item& i) {
            i.attempts = attempts;
            i.size_bytes = size;
            i.dest_dir = dest;
        });
    };
    // Served order: with no attempts come large (9,000,000) and small (5,000,000), then with one
    // attempt retried (50,000,000) and the two ties in store order. The largest of all, no-folder,
    // is passed over for want of a folder.
    StoreEnv env({queued("small", 0, 5'000'000), queued("retried", 1, 50'000'000), queued("large", 0, 9'000'000),
                  queued("tie1", 1, 7), item_of("pending"), queued("no-folder", 0, 99'000'000, ""),
                  queued("tie2", 1, 7)});
    auto before = env.store.revision();
    auto keys = [](const std::vector<Item>& items) {
        std::vector<std::string> out;
        for (const auto& item : items)
            out.push_back(item.media_key);
        return out;
    };
    EXPECT_EQ(keys(queued_items(env.store, 100)),
              (std::vector<std::string>{"large", "small", "retried", "tie1", "tie2"}));
    // The limit applies after sorting. Cutting the store's own order at two would have given small
    // and retried.
    EXPECT_EQ(keys(queued_items(env.store, 2)), (std::vector<std::string>{"large", "small"}));
    // A limit of 0 means none, not unlimited.
    EXPECT_TRUE(queued_items(env.store, 0).empty());
    // Of the seven items six are queued, as no-folder counts there, and five are ready. The
    // difference between the two is what waits for a folder.
    auto counts = health_counts(env.store);
    EXPECT_EQ(counts.total, 7u);
    EXPECT_EQ(counts.queued, 6u);
    EXPECT_EQ(counts.ready, 5u);
    // This list is the plain store order and includes the pending item, unlike the queue above.
    EXPECT_EQ(keys(rescue_items(env.store)),
              (std::vector<std::string>{"small", "retried", "large", "tie1", "pending", "no-folder", "tie2"}));
    // Reading must leave the revision alone, or anyone watching it would see changes where none
    // happened.
    EXPECT_EQ(env.store.revision(), before);
}

} // namespace
} // namespace qv
