// Download results, approval and the release of online originals: nothing is offered for deletion
// unless its verified copy lies filed and whole in the user's folder.
#include "rescue_env.hpp"

#include "rescue/copies.hpp"
#include "rescue/filing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

namespace qv {
namespace {

using test::item_of;
using test::shown;
using test::StoreEnv;
using test::TempDir;
using test::whole_photo;
using test::with;
using test::write_file;

// Kept at namespace scope so that the lambdas without captures below can use it and still convert
// to the plain function pointers in the case tables.
const std::uint64_t P = whole_photo().size();

// Half of the photo loses its end, which the media check reports as truncated.
std::string cut_photo() {
    return whole_photo().substr(0, P / 2);
}

// The tolerance is flat within a step and jumps at 1,000,000 and 1,000,000,000 bytes, so each pair
// of cases stands on both sides of a border. The largest 64-bit size checks that the last step has
// no upper end and that nothing overflows.
TEST(Results, SizeToleranceGrowsInSteps) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 510},
        {999'999, 510},
        {1'000'000, 51'000},
        {999'999'999, 51'000},
        {1'000'000'000, 51'000'000},
        {~0ULL, 51'000'000},
    };
    for (auto [size, tolerance] : cases)
        EXPECT_EQ(size_tolerance(size), tolerance) << size;
}

// Names the content that a case writes to disk before the item is reported or checked.
enum class File { Whole, Cut };

// When a case changes nothing, the answer must be the stored item itself, with no new revision and
// no save. Its function may then be null because it is not called.
struct DownloadCase {
    const char* name;
    Item stored;
    File file;
    std::uint64_t bytes;
    bool changes;
    void (*expect)(Item& item, const std::string& path); // applied to the stored item when it changes
};

TEST(Results, DownloadReportsRecordTheChecksVerdict) {
    // The item starts with an older path and one attempt. A report that counts replaces the path,
    // while the attempt stays as it was.
    auto queued = [](std::uint64_t size, bool delete_after = false,
                     std::optional<ItemState> state = ItemState::Queued) {
        return with(item_of("a", state), [&](Item& i) {
            i.size_bytes = size;
            i.delete_after = delete_after;
            i.dest_dir = "/photos";
            i.attempts = 1;
            i.local_path = "/before.jpg";
        });
    };
    const DownloadCase cases[] = {
        {"within tolerance", queued(P + 510), File::Whole, P, true,
         [](Item& i, const std::string& path) {
             // The library says P + 510 and the file has P bytes, so the difference is exactly the
             // tolerance and still passes. The photo must be well below 1,000,000 bytes for the
             // step of 510 to apply.
             i.state = ItemState::Verified;
             i.verdict = "ok";
             i.local_path = path;
             i.downloaded_bytes = P;
         }},
        {"one byte past the tolerance", queued(P + 511), File::Whole, P, true,
         [](Item& i, const std::string& path) {
             // At 511 bytes off the item fails, but the path and the count are still recorded, so
             // the file can be found and checked again.
             i.state = ItemState::Failed;
             i.verdict = "sizemismatch";
             i.detail = "expected about " + std::to_string(P + 511) + " bytes, got " + std::to_string(P) +
                        " (off by 511)";
             i.local_path = path;
             i.downloaded_bytes = P;
         }},
        {"no library size: the count must match", queued(0), File::Whole, P, true,
         [](Item& i, const std::string& path) {
             // A size of 0 means the library gave none. The reported count then takes its place as
             // the expected size.
             i.state = ItemState::Verified;
             i.verdict = "ok";
             i.local_path = path;
             i.downloaded_bytes = P;
         }},
        {"no library size: a count one off", queued(0), File::Whole, P + 1, true,
         [](Item& i, const std::string& path) {
             // A reported count is held to the byte: off by 1 fails here, where the library's size
             // would have allowed 510.
             i.state = ItemState::Failed;
             i.verdict = "sizemismatch";
             i.detail = "expected about " + std::to_string(P + 1) + " bytes, got " + std::to_string(P) +
                        " (off by 1)";
             i.local_path = path;
             i.downloaded_bytes = P + 1;
         }},
        {"no sizes at all keeps the size that verified (changed)", queued(0), File::Whole, 0, true,
         [](Item& i, const std::string& path) {
             // With neither size to go by, the measured length P is stored as the count. Later
             // checks of the copy then have something to compare with.
             i.state = ItemState::Verified;
             i.verdict = "ok";
             i.local_path = path;
             i.downloaded_bytes = P;
         }},
        {"delete after approves", queued(P, true), File::Whole, 0, true,
         [](Item& i, const std::string& path) {
             // Asking for deletion in advance approves the item once it verifies. The count stays
             // 0 as reported, since the library's size already gives later checks their measure.
             i.state = ItemState::Verified;
             i.verdict = "ok";
             i.local_path = path;
             i.approved = true;
         }},
        {"cut short", queued(0, true), File::Cut, 0, true,
         [](Item& i, const std::string& path) {
             // The wish to delete must not approve a failed download, so approved is left false
             // here.
             i.state = ItemState::Failed;
             i.verdict = "truncated";
             // The text is taken from the media check itself, so the case asserts that it is
             // passed on without fixing its wording.
             i.detail = rescue::verify_media_file(path, std::nullopt, std::nullopt).detail;
             i.local_path = path;
         }},
        {"failed and retried", queued(P, true, ItemState::Failed), File::Whole, P, true,
         [](Item& i, const std::string& path) {
             // A failed item still accepts a report, so a retry that succeeds clears the failure
             // and can approve as usual.
             i.state = ItemState::Verified;
             i.verdict = "ok";
             i.local_path = path;
             i.approved = true;
             i.downloaded_bytes = P;
         }},
        {"never queued (changed)", queued(P, true, ItemState::Pending), File::Whole, P, false, nullptr},
        {"no state (changed)", queued(P, true, std::nullopt), File::Whole, P, false, nullptr},
        {"verified, a retried report cut short (changed)", queued(P, true, ItemState::Verified), File::Cut, P,
         false, nullptr},
        {"deleted (changed)", queued(P, false, ItemState::Deleted), File::Whole, P, false, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The second item is there to show that a report touches its own item and no other.
        StoreEnv env({row.stored, item_of("b")});
        auto path = env.dir / "a.jpg";
        write_file(path, row.file == File::Whole ? whole_photo() : cut_photo());
        auto before = env.store.revision();
        auto saved = env.saved();
        // The expected item starts as the stored one, so every field the case does not name must
        // come through unchanged.
        auto expected = row.stored;
        if (row.changes)
            row.expect(expected, path);

        auto answer = mark_downloaded(env.store, "a", path, row.bytes);
        // An answer comes back for any known key, even when the report is ignored, and then holds
        // the item as it stands.
        ASSERT_TRUE(answer);
        EXPECT_EQ(item_value_text(*answer), item_value_text(expected));
        EXPECT_EQ(shown(env.store.items()), shown({expected, item_of("b")}));
        // An ignored report must not raise the revision or rewrite the file, which the next line
        // checks through the saved text.
        EXPECT_EQ(env.store.revision(), before + (row.changes ? 1 : 0));
        EXPECT_EQ(env.saved(), row.changes ? items_file_text({expected, item_of("b")}) : saved);
    }
}

TEST(Results, UnknownKeysChangeNothing) {
    // The item is queued and the file below is whole, so nothing but the key can be the reason for
    // a refusal.
    StoreEnv env({with(item_of("a", ItemState::Queued), [](Item& i) { i.dest_dir = "/p"; })});
    auto path = env.dir / "x.jpg";
    write_file(path, whole_photo());
    auto before = env.store.revision();
    auto saved = env.saved();
    // Keys are compared exactly: "A" is not "a", and the answer is empty.
    EXPECT_FALSE(mark_downloaded(env.store, "A", path, P));
    EXPECT_FALSE(mark_failed(env.store, "A", "no"));
    EXPECT_EQ(env.store.revision(), before);
    EXPECT_EQ(env.saved(), saved);
}

// If two items could verify with one file, both originals might be deleted while a single copy
// remains. The cases give that file under names that a comparison of path texts would partly miss.
TEST(Results, OneFileNeverStandsForTwoItems) {
    struct Case {
        const char* name;
        std::string (*reported)(const TempDir& dir);
    };
    const Case cases[] = {
        {"the same path", [](const TempDir& dir) { return dir / "a.jpg"; }},
        {"the same path spelled otherwise", [](const TempDir& dir) { return dir / "./a.jpg"; }},
        {"a hard link",
         [](const TempDir& dir) {
             // A hard link is a second name for the same file, with a path that has nothing to
             // resolve. Only the identity of the file itself gives it away.
             auto link = dir / "b.jpg";
             std::filesystem::create_hard_link(dir / "a.jpg", link);
             return link;
         }},
        {"a path through a linked folder",
         [](const TempDir& dir) {
             // The last part of the path is the real file, but a folder on the way is a link, so
             // the text differs from the path already recorded.
             std::filesystem::create_directory_symlink(dir.path(), dir / "via");
             return dir / "via/a.jpg";
         }},
    };
    auto queued = [](std::string key) {
        return with(item_of(std::move(key), ItemState::Queued), [](Item& i) { i.dest_dir = "/p"; });
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir files;
        write_file(files / "a.jpg", whole_photo());
        StoreEnv env({queued("a"), queued("b")});
        ASSERT_EQ(mark_downloaded(env.store, "a", files / "a.jpg", P)->state, ItemState::Verified);
        // Taken after the first report, so that the later comparison proves the refused report
        // left the first item alone.
        auto first = env.store.items()[0];
        auto answer = mark_downloaded(env.store, "b", row.reported(files), P);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->state, ItemState::Failed);
        EXPECT_EQ(answer->verdict, "unreadable");
        // The detail names the path the first item recorded, not the spelling that came with the
        // second report.
        EXPECT_EQ(answer->detail, "the file is already the copy of another item (" + files / "a.jpg" + ")");
        // The path is left empty, or the failed item would point at a file that belongs to
        // another.
        EXPECT_EQ(answer->local_path, "");
        EXPECT_EQ(shown(env.store.items()), shown({first, *answer}));
        EXPECT_EQ(env.saved(), items_file_text({first, *answer}));
    }
}

// Reports of two items naming one file, from many threads at once: whatever the timing, one file
// verifies for one item only.
TEST(Results, ReportsAtTheSameMomentNeverShareAFile) {
    // One round may happen to run its threads one after another. Repeating it with fresh files and
    // a fresh store gives overlapping reports many chances to occur.
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir files;
        write_file(files / "x.jpg", whole_photo());
        std::filesystem::create_hard_link(files / "x.jpg", files / "y.jpg");
        // Four names for one file: itself twice, its hard link and another spelling. Each thread
        // reports one of them for its own item.
        const std::string paths[] = {files / "x.jpg", files / "y.jpg", files / "./x.jpg", files / "x.jpg"};
        std::vector<Item> queued;
        for (int k = 0; k < 4; ++k)
            queued.push_back(with(item_of("k" + std::to_string(k), ItemState::Queued),
                                  [](Item& i) { i.dest_dir = "/p"; }));
        StoreEnv env(queued);
        // Serves as a starting gate. Without it the first thread could finish its report before
        // the last one had started, and the calls would hardly overlap.
        std::atomic<int> ready{0};
        std::vector<std::thread> reporters;
        for (int k = 0; k < 4; ++k)
            reporters.emplace_back([&, k] {
                ++ready;
                // Waits without sleeping, so that all four go on at nearly the same moment.
                while (ready.load() < 4) {
                }
                mark_downloaded(env.store, "k" + std::to_string(k), paths[k], P);
            });
        // All threads must end before the items are counted and before the files and the store
        // they refer to are destroyed.
        for (auto& reporter : reporters)
            reporter.join();
        auto items = env.store.items();
        // Exactly one, not at most one: refusing all four reports would also avoid sharing, but
        // would lose a good download.
        EXPECT_EQ(std::count_if(items.begin(), items.end(),
                                [](const Item& item) { return item.state == ItemState::Verified; }),
                  1);
    }
}

TEST(Results, ThirdFailedReportFailsAQueuedItem) {
    auto queued = with(item_of("a", ItemState::Queued), [](Item& i) { i.dest_dir = "/p"; });
    // The steps run in order on one store, each building on the last. Those that do not count must
    // leave the attempts and the revision as they are.
    struct Step {
        const char* error;
        bool counts;
        std::optional<ItemState> state;
        std::uint32_t attempts;
        const char* verdict;
        const char* detail;
    };
    // The first two errors leave the item queued with 1 and 2 attempts, and the third makes it
    // failed. Its empty error replaces "reset", so the detail shows the latest report and not the
    // last one with a text.
    const Step steps[] = {
        {"timeout", true, ItemState::Queued, 1, "", "timeout"},
        {"reset", true, ItemState::Queued, 2, "", "reset"},
        {"", true, ItemState::Failed, 3, "download_failed", ""},
        {"late", false, ItemState::Failed, 3, "download_failed", ""}, // only queued items count (changed)
    };
    StoreEnv env({queued});
    for (const auto& step : steps) {
        SCOPED_TRACE(step.error);
        // Read again before each step, so that every report is judged on its own.
        auto before = env.store.revision();
        auto answer = mark_failed(env.store, "a", step.error);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->state, step.state);
        EXPECT_EQ(answer->attempts, step.attempts);
        EXPECT_EQ(answer->verdict, step.verdict);
        EXPECT_EQ(answer->detail, step.detail);
        // The answer must equal what was stored, not a copy made before the change.
        EXPECT_EQ(shown(env.store.items()), shown({*answer}));
        EXPECT_EQ(env.store.revision(), before + (step.counts ? 1 : 0));
    }
}

TEST(Results, ApprovalDeletionAndSummary) {
    // Size and count are set apart on purpose, to show which of the two the byte totals use.
    auto sized = [](std::string key, ItemState state, std::uint64_t size, std::uint64_t downloaded) {
        return with(item_of(std::move(key), state), [&](Item& i) {
            i.size_bytes = size;
            i.downloaded_bytes = downloaded;
        });
    };
    // For the verified item 5,000 and 4,000 give 5,000, and for the deleted one 100 and 300 give
    // 300, so the totals take the larger number. The item without a state counts as pending.
    StoreEnv env({sized("v", ItemState::Verified, 5'000, 4'000), sized("f", ItemState::Failed, 7, 9),
                  sized("d", ItemState::Deleted, 100, 300), item_of("none", std::nullopt),
                  sized("q", ItemState::Queued, 1, 1)});
    auto summary = [&] { return json::write_compact(rescue_summary(env.store)); };
    // The revision is read at the time of the call, because each step below raises it.
    auto rev = [&] { return std::to_string(env.store.revision()); };
    EXPECT_EQ(summary(), R"({"revision":)" + rev() +
                             R"(,"total":5,"pending":1,"queued":1,"verified":1,"failed":1,"deleted":1,)"
                             R"("bytes_verified":5000,"bytes_deleted":300})");

    // The steps share one store and run in order. Each states what v and f look like afterwards,
    // so a change to one step alters the start of the next.
    struct Step {
        const char* name;
        std::uint64_t (*act)(Store& store);
        std::uint64_t count;
        bool v_approved;
        std::optional<ItemState> v_state;
        bool f_approved;
    };
    const Step steps[] = {
        {"deleting an unapproved item",
         [](Store& s) {
             // The item is verified but not approved, so it may not be marked deleted. The unknown
             // key is passed over without an error.
             return mark_deleted(s, {"v", "zz"});
         },
         0, false, ItemState::Verified, false},
        {"approving a failed item", [](Store& s) { return approve_items(s, {"f"}, true); }, 0, false,
         ItemState::Verified, false},
        {"approving",
         [](Store& s) {
             // A key sent twice and an unknown key add nothing to the count, which is 1.
             return approve_items(s, {"v", "v", "zz"}, true);
         },
         1, true, ItemState::Verified, false},
        {"withdrawing counts any state",
         [](Store& s) {
             // Approval needs a verified item, while taking it back works in any state. The failed
             // item therefore counts too, although it had no approval to lose.
             return approve_items(s, {"f", "v"}, false);
         },
         2, false, ItemState::Verified, false},
        {"approving again", [](Store& s) { return approve_items(s, {"v"}, true); }, 1, true,
         ItemState::Verified, false},
        {"deleting",
         [](Store& s) {
             // Only v is verified and approved. The failed item and the one already deleted are
             // passed over, so the count is 1. The approval of v stays on after the deletion.
             return mark_deleted(s, {"v", "f", "d"});
         },
         1, true, ItemState::Deleted, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto before = env.store.revision();
        EXPECT_EQ(step.act(env.store), step.count);
        // Each call is one change of the store, even the first two, which count 0.
        EXPECT_EQ(env.store.revision(), before + 1);
        // The order of the store is fixed, so index 0 is v and index 1 is f through all steps.
        auto items = env.store.items();
        EXPECT_EQ(items[0].approved, step.v_approved);
        EXPECT_EQ(items[0].state, step.v_state);
        EXPECT_EQ(items[1].approved, step.f_approved);
        EXPECT_EQ(env.saved(), items_file_text(items));
    }
    // With v deleted, its 5,000 bytes move over to the 300 already there, giving 5,300, and
    // nothing verified is left.
    EXPECT_EQ(summary(), R"({"revision":)" + rev() +
                             R"(,"total":5,"pending":1,"queued":1,"verified":0,"failed":1,"deleted":2,)"
                             R"("bytes_verified":0,"bytes_deleted":5300})");
    // The unnamed store lives until the end of this whole expression, long enough for the summary
    // to be written out.
    EXPECT_EQ(json::write_compact(rescue_summary(*std::make_unique<Store>())),
              R"({"revision":0,"total":0,"pending":0,"queued":0,"verified":0,"failed":0,"deleted":0,)"
              R"("bytes_verified":0,"bytes_deleted":0})");
}

// The setup may alter the item, the disk or the store's path before the item is stored. It gets
// everything as arguments, because a plain function pointer cannot carry captures.
struct ReleaseCase {
    const char* name;
    void (*setup)(Item& item, StoreEnv& env);
    std::uint64_t limit;
    bool offered;
};

// The starting item meets every condition for release and each refused case breaks one of them, so
// a refusal can be traced to that condition.
TEST(Release, OnlyFiledWholeCopiesOfApprovedItemsAreOffered) {
    auto photos = [](StoreEnv& env) { return env.dir / "photos"; };
    const ReleaseCase cases[] = {
        {"filed and whole", [](Item&, StoreEnv&) {}, 10, true},
        {"limit 0", [](Item&, StoreEnv&) {}, 0, false},
        {"not approved", [](Item& i, StoreEnv&) { i.approved = false; }, 10, false},
        {"still in the download folder (changed)",
         [](Item& i, StoreEnv& env) {
             // The photo is whole and the item approved. Only its place is wrong, as it has not
             // yet been moved to the user's folder.
             write_file(env.dir / "a.jpg", whole_photo());
             i.local_path = env.dir / "a.jpg";
         },
         10, false},
        {"a folder whose name only starts alike",
         [](Item& i, StoreEnv& env) {
             // "photos2" begins with "photos", so comparing the texts without the separating slash
             // would take this folder for the right one.
             test::make_dir(env.dir / "photos2");
             write_file(env.dir / "photos2/a.jpg", whole_photo());
             i.local_path = env.dir / "photos2/a.jpg";
         },
         10, false},
        {"a path that climbs out",
         [](Item& i, StoreEnv& env) {
             // The text begins with the right folder and a slash, yet the path leads out again.
             // The text alone cannot settle where a file lies.
             write_file(env.dir / "a.jpg", whole_photo());
             i.local_path = env.dir / "photos/../a.jpg";
         },
         10, false},
        {"a folder inside that is a link to one elsewhere",
         [](Item& i, StoreEnv& env) {
             // Here the path has no ".." and ends in a regular file, but a folder on the way is a
             // link. The file really lies outside and could go without the user's folder changing.
             test::make_dir(env.dir / "elsewhere");
             write_file(env.dir / "elsewhere/outside.jpg", whole_photo());
             std::filesystem::create_directory_symlink(env.dir / "elsewhere", env.dir / "photos/viadir");
             i.local_path = env.dir / "photos/viadir/outside.jpg";
         },
         10, false},
        {"a real folder inside",
         [](Item& i, StoreEnv& env) {
             // The counterpart to the linked folder: a real subfolder belongs to the user's
             // folder, so its files are released.
             test::make_dir(env.dir / "photos/2024");
             std::filesystem::rename(i.local_path, env.dir / "photos/2024/a.jpg");
             i.local_path = env.dir / "photos/2024/a.jpg";
         },
         10, true},
        {"a filing error", [](Item& i, StoreEnv&) { i.file_error = "disk full"; }, 10, false},
        {"copy gone", [](Item& i, StoreEnv&) { std::filesystem::remove(i.local_path); }, 10, false},
        {"copy now a link",
         [](Item& i, StoreEnv& env) {
             // The link leads to a whole photo, so a check that follows links would pass. The
             // folder itself would hold no photo, only a pointer to one.
             write_file(env.dir / "elsewhere.jpg", whole_photo());
             std::filesystem::remove(i.local_path);
             test::make_link(env.dir / "elsewhere.jpg", i.local_path);
         },
         10, false},
        {"copy shorter than what verified",
         [](Item& i, StoreEnv&) { std::filesystem::resize_file(i.local_path, P - 600); }, 10, false},
        {"copy of the exact count grown by a byte",
         [](Item& i, StoreEnv&) {
             // Without a library size the recorded count is the measure and has no tolerance, so a
             // single extra byte is enough to hold the item back.
             i.size_bytes = 0;
             i.downloaded_bytes = P;
             std::filesystem::resize_file(i.local_path, P + 1);
         },
         10, false},
        {"the store could not be saved",
         [](Item&, StoreEnv& env) {
             // A regular file stands where the path needs a folder, so the store cannot be written
             // there. An approval that exists in memory alone must not release anything.
             write_file(env.dir / "blocker", "");
             set_store_path(env.store, env.dir / "blocker/photos-rescue.json");
         },
         10, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        StoreEnv env;
        // Made anew for each case, since the setups rename, remove and replace files in it.
        test::make_dir(photos(env));
        write_file(photos(env) + "/a.jpg", whole_photo());
        // The item is stored directly as verified instead of through a download report, so the
        // release has to judge the copy from the item's fields and the disk.
        auto item = with(item_of("a", ItemState::Verified), [&](Item& i) {
            i.approved = true;
            i.delete_after = true;
            i.dest_dir = photos(env);
            i.local_path = photos(env) + "/a.jpg";
            i.size_bytes = P;
            i.verdict = "ok";
        });
        // This must come before the store changes. The change is what tries to save, so the case
        // with the unusable path would otherwise have saved already.
        row.setup(item, env);
        // Another item stands first, so an answer that mixed up positions would show.
        env.store.change(1, [&](std::vector<Item>& items) { items = {item_of("other"), item}; });
        auto offered = deletable_items(env.store, row.limit);
        // No offered items give an empty text, so one comparison covers both outcomes.
        EXPECT_EQ(shown(offered), row.offered ? shown({item}) : "");
    }
}

// The folder passed along lies outside the user's photo folder, which gives a case a place to move
// the copy to. State and verdict are those after the release has been asked.
struct ChangeCase {
    const char* name;
    void (*change)(const std::string& copy, const std::string& dir);
    bool offered;
    std::optional<ItemState> state;
    const char* verdict;
};

// A filed copy is released only while it is the very file that verified; any change sends it through
// the media check again, and a copy that no longer holds what verified fails its item.
TEST(Release, ACopyChangedAfterItVerifiedIsCheckedAgain) {
    const ChangeCase cases[] = {
        {"unchanged", [](const std::string&, const std::string&) {}, true, ItemState::Verified, "ok"},
        // The cut copy still holds an end-of-image marker and is within the library size's tolerance.
        {"cut by 500 bytes",
         [](const std::string& copy, const std::string&) { std::filesystem::resize_file(copy, P - 500); },
         false, ItemState::Failed, "truncated"},
        // Still a whole photo, within the library size's tolerance, but not the bytes that verified.
        {"grown by zeros",
         [](const std::string& copy, const std::string&) {
             // A tail of 100 zeros stays within 510 bytes of the library's size, so that tolerance
             // alone would let it pass. The comparison with what verified does not.
             write_file(copy, test::read_file(copy) + std::string(100, '\0'));
         },
         false, ItemState::Failed, "sizemismatch"},
        {"zeros of the same length",
         [](const std::string& copy, const std::string&) { write_file(copy, std::string(P, '\0')); }, false,
         ItemState::Failed, "unknown"},
        {"another whole photo",
         [](const std::string& copy, const std::string&) {
             // The new file is a valid photo. Being whole is therefore not enough: it has to match
             // the one that verified.
             write_file(copy, test::read_file(std::string(QV_MEDIA_FIXTURES) + "/progressive.jpg"));
         },
         false, ItemState::Failed, "sizemismatch"},
        {"the same bytes written again",
         [](const std::string& copy, const std::string&) {
             // The content is the same but the file was written again, so the media check runs
             // once more and passes.
             auto bytes = test::read_file(copy);
             test::set_mtime(copy, 1'500'000'000);
             write_file(copy, bytes);
         },
         true, ItemState::Verified, "ok"},
        {"moved away and back",
         [](const std::string& copy, const std::string& dir) {
             // A rename keeps the file and its bytes, so the copy that returns still holds what
             // verified and the item stays releasable.
             std::filesystem::rename(copy, dir + "/away.jpg");
             std::filesystem::rename(dir + "/away.jpg", copy);
         },
         true, ItemState::Verified, "ok"},
        {"a link to a whole copy elsewhere in its place",
         [](const std::string& copy, const std::string& dir) {
             // The link stops the release without failing the item, which stays verified with its
             // verdict.
             std::filesystem::rename(copy, dir + "/away.jpg");
             test::make_link(dir + "/away.jpg", copy);
         },
         false, ItemState::Verified, "ok"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        StoreEnv env;
        auto photos = env.dir / "photos";
        // The item starts queued and verifies through a report below, so that the store itself
        // records which file passed the check.
        env.store.change(0, [&](std::vector<Item>& items) {
            items = {with(item_of("a", ItemState::Queued), [&](Item& i) {
                i.dest_dir = photos;
                i.delete_after = true;
                i.size_bytes = P;
            })};
        });
        test::make_dir(photos);
        auto copy = photos + "/a.jpg";
        write_file(copy, whole_photo());
        ASSERT_EQ(mark_downloaded(env.store, "a", copy, P)->state, ItemState::Verified);
        // Shows that the copy was releasable before the change. Without this, the refused cases
        // could pass for some other reason.
        ASSERT_EQ(deletable_items(env.store, 10).size(), 1u);

        row.change(copy, env.dir.path());
        // Asking for the release is what looks at the copy again, so the item has to be read after
        // this call to show the new state.
        auto offered = deletable_items(env.store, 10);
        EXPECT_EQ(offered.size(), row.offered ? 1u : 0u);
        auto item = env.store.items()[0];
        EXPECT_EQ(item.state, row.state);
        EXPECT_EQ(item.verdict, row.verdict);
        // The answer does not change by asking again.
        EXPECT_EQ(deletable_items(env.store, 10).size(), row.offered ? 1u : 0u);
    }
}

// What identifies a verified copy outlives the run; without it (a rescue file from before, or a lost
// journal) the copy is checked again before its original may go, and a file another item has taken
// since fails the item that only the rescue file said it had.
TEST(Release, WhatIdentifiesACopyOutlivesTheRun) {
    // Three stores use one rescue file here: the one that verified the copy, one that loads it
    // with the journal, and one that loads it without.
    StoreEnv env;
    auto photos = env.dir / "photos";
    test::make_dir(photos);
    test::make_dir(env.dir / "dl");
    write_file(photos + "/a.jpg", whole_photo());
    // Both items want the same folder and the same size, so the file they later share would fit
    // either of them.
    auto queued = [&](std::string key) {
        return with(item_of(std::move(key), ItemState::Queued), [&](Item& i) {
            i.dest_dir = photos;
            i.delete_after = true;
            i.size_bytes = P;
        });
    };
    env.store.change(1, [&](std::vector<Item>& items) { items = {queued("a"), queued("b")}; });
    ASSERT_EQ(mark_downloaded(env.store, "a", photos + "/a.jpg", P)->state, ItemState::Verified);
    ASSERT_EQ(deletable_items(env.store, 10).size(), 1u);
    // Tells whether the store still has a checked record for the first item, filed into the folder
    // its path lies in. For a path ending in "photos/a.jpg", that is everything before the last
    // slash.
    auto known = [](Store& store) {
        return store.read_with_copies([](const std::vector<Item>&, const StoreEdit& view) {
            // The record can be missing, so the pointer is tested before use, and it is not kept
            // after the read ends.
            const CopyRecord* record = view.copy(0);
            return record && record->checked &&
                   record->filed_into == record->path.substr(0, record->path.rfind('/'));
        });
    };
    ASSERT_TRUE(known(env.store));

    // A second store on the same file stands for the next run. Its path has to be set before
    // loading, since that tells it what to read.
    Store again;
    set_store_path(again, env.file());
    load_store(again);
    EXPECT_TRUE(known(again));
    EXPECT_EQ(again.items()[0].local_path, photos + "/a.jpg");
    // With the record loaded, the copy can be released as before.
    EXPECT_EQ(deletable_items(again, 10).size(), 1u);

    // The journal lost: the rescue file alone names the copy.
    std::filesystem::remove(journal_path(env.file()));
    Store bare;
    set_store_path(bare, env.file());
    load_store(bare);
    // The item still has its path from the rescue file, but nothing says any more which file had
    // verified there.
    EXPECT_FALSE(known(bare));
    ASSERT_EQ(request_transfer(bare, {"b"}, photos, true), 1u); // a start forgets the queue
    // The hard link lets b report the very file that a claims, under a name of its own.
    std::filesystem::create_hard_link(photos + "/a.jpg", env.dir / "dl/b.jpg");
    auto answer = mark_downloaded(bare, "b", env.dir / "dl/b.jpg", P);
    ASSERT_TRUE(answer);
    // The store no longer knows the identity of the copy of a, so b may take the file. The
    // conflict comes out when the release looks at a.
    EXPECT_EQ(answer->state, ItemState::Verified);
    EXPECT_EQ(deletable_items(bare, 10).size(), 0u); // b waits for its filing; a is b's file
    // Read after the release was asked, because that call is what failed the item.
    auto a = bare.items()[0];
    EXPECT_EQ(a.state, ItemState::Failed);
    // The path is cleared so that a no longer claims the file. The detail below names the path
    // under which b holds it.
    EXPECT_EQ(a.local_path, "");
    EXPECT_EQ(a.detail, "the file is already the copy of another item (" + env.dir / "dl/b.jpg" + ")");
}

// The stored item has no path yet, because the folder is made anew for each case and the loop
// fills it in.
struct ReverifyCase {
    const char* name;
    Item stored;
    std::optional<File> file; // none: the copy is gone
    bool verifies;
};

TEST(Release, FailedDownloadsVerifyAgainOnStart) {
    // The count of 3 and the two attempts are leftovers that must survive the check. The count
    // also does not fit the photo, so the library's size has to be what decides.
    auto failed = [](const char* verdict, std::uint64_t size = P) {
        return with(item_of("a", ItemState::Failed), [&](Item& i) {
            i.verdict = verdict;
            i.detail = "was cut";
            i.size_bytes = size;
            i.delete_after = true;
            i.downloaded_bytes = 3;
            i.attempts = 2;
        });
    };
    // Only a complete file with a library size behind it is taken back. An item that failed by its
    // number of attempts stays failed even with a whole photo at its path, and one without a
    // library size has nothing to compare with.
    const ReverifyCase cases[] = {
        {"completed since", failed("truncated"), File::Whole, true},
        {"still cut short", failed("truncated"), File::Cut, false},
        {"three failed downloads", failed("download_failed"), File::Whole, false},
        {"no library size", failed("truncated", 0), File::Whole, false},
        {"copy gone", failed("truncated"), std::nullopt, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        auto item = row.stored;
        item.local_path = dir / "a.jpg";
        item.seq = 1;
        auto other = with(item_of("b"), [](Item& i) { i.seq = 2; });
        // With no file given, nothing is written and the path points nowhere.
        if (row.file)
            write_file(item.local_path, *row.file == File::Whole ? whole_photo() : cut_photo());
        // The rescue file is written by hand and then loaded, so the check meets the item as it
        // would at a start.
        write_file(dir / "photos-rescue.json", items_file_text({item, other}));
        Store store;
        set_store_path(store, dir / "photos-rescue.json");
        load_store(store);
        // Read after loading, so that the revision and the text below show what the check alone
        // does.
        auto before = store.revision();
        auto saved = test::read_file(dir / "photos-rescue.json");

        EXPECT_EQ(reverify_failed_items(store), row.verifies ? 1u : 0u);
        auto expected = item;
        // The earlier wish to delete takes effect now, so the item becomes approved as after an
        // ordinary download. Count and attempts stay at 3 and 2.
        if (row.verifies) {
            expected.state = ItemState::Verified;
            expected.verdict = "ok";
            expected.detail.clear();
            expected.approved = true;
        }
        EXPECT_EQ(shown(store.items()), shown({expected, other}));
        // A check that takes nothing back must not raise the revision.
        EXPECT_EQ(store.revision(), before + (row.verifies ? 1 : 0));
        EXPECT_EQ(stored_items_text(dir / "photos-rescue.json"),
                  row.verifies ? items_file_text({expected, other}) : saved);
    }
}

// Random runs of everything the extension, the user, the filing and the disk can do, in any order:
// whatever is offered for deletion has its verified copy filed and present.
TEST(Release, NothingIsOfferedWithoutItsFiledCopy) {
    // Four keys are few enough for the random steps to hit the same items again and again, which
    // is where the rules meet.
    const std::vector<std::string> keys{"k0", "k1", "k2", "k3"};
    std::uint64_t offered_total = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The seed alone fixes the run, because this generator gives the same numbers on every
        // platform. A failing seed can be run again as it was.
        std::mt19937 random(seed);
        // The count must not be 0, since a remainder by zero is undefined. Callers that pick from
        // a list check first that it has entries.
        auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
        // Takes each key with even odds, so the result may be empty, which the calls below have to
        // accept.
        auto some_keys = [&] {
            std::vector<std::string> chosen;
            for (const auto& key : keys)
                if (random() % 2 == 0)
                    chosen.push_back(key);
            return chosen;
        };
        StoreEnv env;
        auto good_path = env.file();
        // A regular file named blocker is written next, so saving to this path fails and the runs
        // also cover a store that exists in memory alone.
        auto bad_path = env.dir / "blocker/photos-rescue.json";
        write_file(env.dir / "blocker", "");
        const std::string dests[] = {env.dir / "photos1", env.dir / "photos2"};
        for (const auto& dest : dests)
            test::make_dir(dest);
        test::make_dir(env.dir / "dl");
        // The test keeps its own record of what the user asked for, independent of the store, to
        // judge the offers by.
        std::set<std::string> ever_queued;
        int files = 0;
        // The counter gives each file a new name, so no step overwrites a file that an item
        // already claims.
        auto fresh = [&](const std::string& folder) {
            return folder + "/f" + std::to_string(++files) + ".jpg";
        };

        for (int step = 0; step < 80; ++step) {
            // A copy of the items from before the step. The pointers taken below refer to it and
            // stay valid while the store itself changes.
            auto items = env.store.items();
            // Picks an item with a path, whether or not a file still lies there, and gives null
            // when there is none.
            auto with_copy = [&]() -> const Item* {
                std::vector<const Item*> found;
                for (const auto& item : items)
                    if (!item.local_path.empty())
                        found.push_back(&item);
                return found.empty() ? nullptr : found[pick(found.size())];
            };
            const auto& key = keys[pick(keys.size())];
            // Twelve equal chances: two cases share the fresh download, which therefore comes
            // twice as often, and the last number falls to the default branch.
            switch (pick(12)) {
            case 0: {
                std::vector<Item> batch;
                for (const auto& chosen : some_keys()) {
                    // Everything beyond the description is forged, as if the library called the
                    // item verified, approved and filed. If any of it were taken, an item nobody
                    // queued could be offered.
                    auto sent = item_of(chosen, ItemState::Verified);
                    // No size, the right one, and one 2,000 bytes off, which is beyond the
                    // tolerance of 510.
                    const std::uint64_t sizes[] = {0, P, P + 2'000};
                    sent.size_bytes = sizes[pick(3)];
                    sent.approved = true;
                    sent.dest_dir = dests[0];
                    sent.local_path = env.dir / "dl/forged.jpg";
                    batch.push_back(sent);
                }
                merge_inventory(env.store, batch);
                break;
            }
            case 1: {
                auto chosen = some_keys();
                request_transfer(env.store, chosen, dests[pick(2)], random() % 2);
                // Uses the states from before the request, since every chosen item that was not
                // deleted then is queued by it.
                for (const auto& item : items)
                    if (item.state != ItemState::Deleted &&
                        std::count(chosen.begin(), chosen.end(), item.media_key))
                        ever_queued.insert(item.media_key);
                break;
            }
            case 2:
            case 3: {
                auto path = fresh(env.dir / "dl");
                // Two downloads in three are whole. Enough of them must verify for the runs to
                // reach the release at all.
                write_file(path, random() % 3 ? whole_photo() : cut_photo());
                mark_downloaded(env.store, key, path, random() % 2 ? P : 0);
                break;
            }
            case 4: {
                // Reports a file that some item already has, at times through a new hard link, for
                // a key that may well be another's.
                auto other = with_copy();
                if (!other)
                    break;
                auto path = other->local_path;
                if (random() % 2) {
                    auto link = fresh(env.dir / "dl");
                    std::error_code ignored;
                    // The source may have been removed by an earlier step. The link is then
                    // missing, and the report below names a file that does not exist.
                    std::filesystem::create_hard_link(path, link, ignored);
                    path = link;
                }
                mark_downloaded(env.store, key, path, P);
                break;
            }
            case 5:
                mark_failed(env.store, key, "network");
                break;
            case 6: {
                // The filing moves a verified copy into its folder, or says why it could not.
                std::vector<const Item*> unfiled;
                // A verified item counts as unfiled while its path does not begin with its folder
                // and a slash.
                for (const auto& item : items)
                    if (item.state == ItemState::Verified && !item.dest_dir.empty() &&
                        item.local_path.rfind(item.dest_dir + "/", 0) != 0)
                        unfiled.push_back(&item);
                if (unfiled.empty())
                    break;
                const Item* target = unfiled[pick(unfiled.size())];
                auto filed = fresh(target->dest_dir);
                std::error_code failed;
                // The rename fails when an earlier step removed the copy, and the filing then
                // records an error instead of a path.
                std::filesystem::rename(target->local_path, filed, failed);
                // The item's position is its distance from the start of the copied list. It fits
                // the store because nothing has changed since the copy was made.
                FilingJob job{std::size_t(target - items.data()), *target, std::nullopt};
                if (failed)
                    record_filing(env.store, job, FilingResult(std::unexpected(Error(failed.message()))));
                else
                    record_filing(env.store, job, FilingResult(filed), {regular_file_identity(filed), false});
                break;
            }
            case 7: {
                auto other = with_copy();
                if (!other)
                    break;
                // The disk is changed behind the store's back, so the path may already be empty.
                // Errors are ignored because any outcome is a valid state to go on from.
                std::error_code ignored;
                switch (pick(3)) {
                case 0:
                    std::filesystem::remove(other->local_path, ignored);
                    break;
                case 1:
                    std::filesystem::resize_file(other->local_path, P / 3, ignored);
                    break;
                default:
                    // The copy gives way to a link to a whole photo, which would pass for the copy
                    // if links were followed.
                    std::filesystem::remove(other->local_path, ignored);
                    write_file(env.dir / "dl/target.jpg", whole_photo());
                    std::filesystem::create_symlink(env.dir / "dl/target.jpg", other->local_path, ignored);
                }
                break;
            }
            case 8:
                set_store_path(env.store, random() % 4 ? good_path : bad_path);
                // Approving no keys changes no item, but it still makes the store save, so the new
                // path is tried at once.
                approve_items(env.store, {}, true);
                break;
            case 9:
                // One call in three withdraws approval instead, so offers also have to disappear
                // again.
                approve_items(env.store, some_keys(), random() % 3 != 0);
                break;
            case 10:
                // The keys are chosen without regard to state, so most rules of deletion are tried
                // as well: items neither verified nor approved must be passed over.
                mark_deleted(env.store, some_keys());
                break;
            default: {
                // The regular course: a few items are offered, and about half of them are
                // confirmed as deleted.
                std::vector<std::string> confirmed;
                for (const auto& item : deletable_items(env.store, 3))
                    if (random() % 2)
                        confirmed.push_back(item.media_key);
                mark_deleted(env.store, confirmed);
            }
            }

            // Asked after every step and not only at the end, so a wrong offer is caught at the
            // step that caused it.
            auto offered = deletable_items(env.store, 100);
            offered_total += offered.size();
            // Taken after the offer, because asking for it may fail items and clear their paths.
            auto now = env.store.items();
            for (const auto& item : offered) {
                SCOPED_TRACE(item_value_text(item));
                EXPECT_TRUE(ever_queued.contains(item.media_key));
                EXPECT_EQ(item.state, ItemState::Verified);
                EXPECT_TRUE(item.approved);
                EXPECT_FALSE(env.store.persist_failure());
                // rfind with start 0 finds the text only at the very beginning, so this tests that
                // the path starts with the folder and its slash.
                EXPECT_EQ(item.local_path.rfind(item.dest_dir + "/", 0), 0u);
                // symlink_status looks at the entry itself and does not follow it, so a link in
                // place of the copy fails here.
                EXPECT_TRUE(
                    std::filesystem::is_regular_file(std::filesystem::symlink_status(item.local_path)));
                EXPECT_EQ(rescue::verify_media_file(item.local_path, std::nullopt, std::nullopt).verdict,
                          rescue::Verdict::Ok);
                auto own = std::filesystem::canonical(item.local_path);
                // No other item may hold the same file, whatever its state. Otherwise deleting two
                // originals could rest on one copy.
                for (const auto& other : now) {
                    std::error_code missing;
                    if (other.media_key != item.media_key && !other.local_path.empty()) {
                        // Compares the files themselves and not their paths, so hard links count
                        // as the same. If the other path leads to no file, the error goes into the
                        // variable and the answer is false.
                        EXPECT_FALSE(std::filesystem::equivalent(other.local_path, own, missing))
                            << other.media_key;
                    }
                }
            }
        }
    }
    // The runs reach the release, or the checks above checked nothing.
    EXPECT_GT(offered_total, 40u);
}

} // namespace
} // namespace qv
