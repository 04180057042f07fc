// The rescue file on disk: loading and cleaning up, writing after changes, and never losing it.
#include "rescue/operations.hpp"
#include "rescue/state.hpp"

#include "../fs/fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <thread>

namespace qv {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

Item named(std::string key) {
    Item item;
    item.media_key = std::move(key);
    item.state = ItemState::Pending;
    return item;
}

TEST(Store, LoadCleansUpNumbersAndWritesBack) {
    TempDir dir;
    auto path = dir / "photos-rescue.json";
    write_file(path, R"([
      {"media_key":"q","state":"queued","dest_dir":"/p","delete_after":true,"attempts":2,"detail":"x",
       "file_error":"f","approved":true,"verdict":"ok","local_path":"/l","downloaded_bytes":9,"taken_ms":1714572189000},
      {"media_key":"f","state":"failed","file_error":"gone","unknown":{"a":[1,2]},"taken_ms":1714572189000},
      {"media_key":"n"}
    ])");
    Store store;
    set_store_path(store, path);
    load_store(store);

    auto items = store.items();
    ASSERT_EQ(items.size(), 3u);
    Item queued = named("q");
    queued.approved = true;
    queued.verdict = "ok";
    queued.local_path = "/l";
    queued.downloaded_bytes = 9;
    queued.taken_ms = 1714572189000;
    queued.seq = 1;
    Item failed = named("f");
    failed.state = ItemState::Failed;
    failed.taken_ms = 1714572189000;
    failed.seq = 2;
    Item bare;
    bare.media_key = "n";
    bare.seq = 1;
    const std::vector<Item> expected = {queued, failed, bare};
    EXPECT_EQ(items_file_text(items), items_file_text(expected));
    EXPECT_EQ(read_file(path), items_file_text(expected)); // the unknown key is gone, `state` null is written
    EXPECT_EQ(store.revision(), 0u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"photos-rescue.json"});
}

TEST(Store, WithoutAFileStartsEmptyAndTheFirstChangeMakesFolderAndFile) {
    TempDir dir;
    auto folder = dir / "a/b";
    auto path = folder + "/photos-rescue.json";
    Store store;
    set_store_path(store, path);
    load_store(store);
    EXPECT_TRUE(store.items().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));

    store.change(1, [](std::vector<Item>& items) { items.push_back(named("k")); });
    EXPECT_EQ(read_file(path), items_file_text({named("k")}));
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(store.revision(), 1u);
    EXPECT_FALSE(store.persist_failure());
}

TEST(Store, WithoutAPathWorksInMemoryOnly) {
    TempDir dir;
    Store store;
    load_store(store);
    store.change(2, [](std::vector<Item>& items) { items.push_back(named("k")); });
    EXPECT_EQ(store.items().size(), 1u);
    EXPECT_EQ(store.revision(), 2u);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(Store, KeepsAnUnloadableFileAsideAndStartsEmpty) {
    struct Case {
        const char* name;
        std::string content;
        std::string parse_error; // the reader's text when the file is not a list of items
    };
    const Case cases[] = {
        {"not JSON", "[{", "EOF while parsing a value at line 1 column 2"},
        {"an item without its key", R"([{"media_key":"a"},{"label":"b"}])",
         "[1]: missing field `media_key` at line 1 column 32"},
        {"a bad number", R"([{"media_key":"a","size_bytes":-3}])",
         "[0].size_bytes: invalid value: integer `-3`, expected u64 at line 1 column 33"},
        {"text after the list", "[] []", "trailing characters at line 1 column 4"},
        {"no bytes", "", "EOF while parsing a value at line 1 column 0"},
        {"UTF-16", std::string("\xff\xfe[\0]\0", 6), ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "photos-rescue.json";
        write_file(path, c.content);
        Store store;
        set_store_path(store, path);
        testing::internal::CaptureStderr();
        load_store(store);
        auto said = testing::internal::GetCapturedStderr();

        EXPECT_TRUE(store.items().empty()) << c.name;
        auto names = names_in(dir.path());
        ASSERT_EQ(names.size(), 1u) << c.name;
        EXPECT_TRUE(names[0].starts_with("photos-rescue.json.damaged-")) << c.name;
        auto aside = dir / names[0];
        EXPECT_EQ(read_file(aside), c.content) << c.name;
        auto kept = "rescue: " + path + ": " +
                    (c.parse_error.empty() ? "could not read it: stream did not "
                                             "contain valid UTF-8"
                                           : "could not parse it") +
                    "; kept it as " + aside + "\n";
        auto parse =
            c.parse_error.empty() ? "" : "rescue: could not parse " + path + ": " + c.parse_error + "\n";
        EXPECT_EQ(said, parse + kept) << c.name;

        store.change(1, [](std::vector<Item>& items) { items.push_back(named("new")); });
        EXPECT_EQ(read_file(path), items_file_text({named("new")})) << c.name;
        EXPECT_EQ(read_file(aside), c.content) << c.name;
    }
}

TEST(Store, WritesNothingWhenTheUnloadableFileCannotBeMovedAside) {
    TempDir dir;
    auto path = dir / "photos-rescue.json";
    write_file(path, "[{");
    ::chmod(path.c_str(), 0644);
    // Only a user who may not write the folder cannot move the file; the check runs as one.
    auto answer = test::as_unprivileged(dir.path(), [&] {
        Store store;
        set_store_path(store, path);
        load_store(store);
        store.change(1, [](std::vector<Item>& items) { items.push_back(named("new")); });
        return store.persist_failure().value_or("none") + "|" + std::to_string(store.items().size());
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, path + " could not be moved aside: Permission denied (os error 13)|1");
    EXPECT_EQ(read_file(path), "[{");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"photos-rescue.json"});
}

TEST(Store, SaysAndKeepsAFailedWriteUntilOneSucceeds) {
    TempDir dir;
    write_file(dir / "blocker", "a file where a folder should be");
    auto bad = dir / "blocker/photos-rescue.json";
    Store store;
    set_store_path(store, bad);
    testing::internal::CaptureStderr();
    store.change(1, [](std::vector<Item>& items) { items.push_back(named("k")); });
    auto said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "rescue: could not save " + bad + ": " + dir / "blocker" + ": Not a directory (os error 20)\n");
    EXPECT_EQ(store.persist_failure(), dir / "blocker" + ": Not a directory (os error 20)");
    EXPECT_EQ(store.items().size(), 1u);

    set_store_path(store, dir / "photos-rescue.json");
    store.change(1, [](std::vector<Item>& items) { items.push_back(named("l")); });
    EXPECT_FALSE(store.persist_failure());
    EXPECT_EQ(read_file(dir / "photos-rescue.json"), items_file_text({named("k"), named("l")}));
}

// A writer killed at any moment leaves the last whole file it wrote, never a part of one.
TEST(Store, AKilledWriterNeverTearsTheFile) {
    TempDir dir;
    auto path = dir / "photos-rescue.json";
    std::mt19937 random(20261217);
    std::size_t last_count = 0;
    for (int round = 0; round < 150; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Store store;
            set_store_path(store, path);
            load_store(store);
            // Each change rewrites every item with one generation mark and grows the list, so a
            // file mixing two writes or cut short would show.
            for (std::uint64_t generation = 0;; ++generation) {
                store.change(1, [&](std::vector<Item>& items) {
                    if (items.size() < 400)
                        items.push_back(named("k" + std::to_string(items.size())));
                    for (auto& item : items)
                        item.detail = std::string(100, 'x') + std::to_string(generation);
                });
            }
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(500, 20000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!std::filesystem::exists(path))
            continue; // killed before its first write
        auto content = read_file(path);
        auto items = read_items(content);
        ASSERT_TRUE(items) << "round " << round << ": " << items.error().text();
        ASSERT_FALSE(items->empty());
        for (const auto& item : *items)
            ASSERT_EQ(item.detail, items->front().detail) << "round " << round;
        // Each round starts from the file the last one left, so a lost write would shrink the list.
        ASSERT_GE(items->size(), last_count) << "round " << round;
        last_count = items->size();
    }
    EXPECT_GT(last_count, 0u);
    // The temporary files the kills left behind show that kills landed in the middle of writes.
    auto names = names_in(dir.path());
    EXPECT_GT(std::count_if(names.begin(), names.end(),
                            [](const std::string& name) { return name.starts_with(".photos-rescue.json."); }),
              0);
}

// Items numbered k0..k<count-1>, each labelled `label`.
std::vector<Item> labelled_batch(std::size_t count, const std::string& label) {
    std::vector<Item> batch;
    for (std::size_t n = 0; n < count; ++n) {
        Item item = named("k" + std::to_string(n));
        item.label = label;
        batch.push_back(item);
    }
    return batch;
}

std::uint64_t size_of(const std::string& path) {
    std::error_code missing;
    auto size = std::filesystem::file_size(path, missing);
    return missing ? 0 : size;
}

// A change costs about its own size on the disk: it goes into the journal beside the file, and a start
// reads the file and the journal back as memory held them.
TEST(Store, AChangeIsWrittenAsItselfAndReadBackAtStart) {
    TempDir dir;
    auto path = dir / "photos-rescue.json";
    Store store;
    set_store_path(store, path);
    merge_inventory(store, labelled_batch(2000, "first"));
    auto file = size_of(path);
    EXPECT_GT(file, 500'000u);
    auto journal = size_of(journal_path(path));

    Item relabelled = named("k7");
    relabelled.label = "second";
    merge_inventory(store, {relabelled});
    EXPECT_EQ(size_of(path), file); // the file is not written again
    EXPECT_GT(size_of(journal_path(path)), journal);
    EXPECT_LT(size_of(journal_path(path)), journal + 2'000);

    Store again;
    set_store_path(again, path);
    load_store(again);
    EXPECT_EQ(items_file_text(again.items()), items_file_text(store.items()));
    EXPECT_EQ(again.items()[7].label, "second");
    // The start wrote the whole file again, and the journal starts over behind it.
    EXPECT_EQ(read_file(path), items_file_text(store.items()));
    EXPECT_FALSE(std::filesystem::exists(journal_path(path)));
}

// Changes from many threads at once, first with whole rewrites and folds among the journal records,
// then journal records alone, in rounds: the disk holds what memory holds after every round, and a
// start reads it back, so no change was lost on the way to the disk and none was written behind one
// that came after it.
TEST(Store, ConcurrentChangesReachTheDiskWholeAndInOrder) {
    constexpr std::size_t kThreads = 6;
    constexpr int kChanges = 40;
    TempDir dir;
    auto path = dir / "photos-rescue.json";
    Store store;
    set_store_path(store, path);
    std::vector<Item> start;
    for (std::size_t t = 0; t <= kThreads; ++t)
        start.push_back(named("k" + std::to_string(t))); // the last one every thread counts on
    store.change(0, [&](std::vector<Item>& held) { held = start; });

    auto journal_change = [&store](std::size_t t, const std::string& label) {
        store.change(1, [&](StoreEdit& edit) {
            edit.item(t).label = label;
            ++edit.item(kThreads).attempts;
            edit.set_copy(t, {edit.items()[t].media_key, "/copies/" + label, {}, false, ""});
        });
    };
    // After each round of simultaneous changes the disk holds what memory holds: the round's records
    // went in whole and in the order of the changes.
    int rounds_differing = 0;
    auto compare = [&]() noexcept {
        if (stored_items_text(path).value_or("no file") != items_file_text(store.items()))
            ++rounds_differing;
    };
    std::barrier mixed_done(kThreads);
    std::barrier round_done(kThreads, compare);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 1; n <= kChanges; ++n) {
                std::string label = "a" + std::to_string(n);
                if (t == 0 && n % 10 == 0) {
                    store.change(1, [&](std::vector<Item>& items) {
                        items[t].label = label;
                        ++items[kThreads].attempts;
                    });
                    continue;
                }
                journal_change(t, label);
                if (t == 1 && n % 15 == 0)
                    store.fold();
            }
            mixed_done.arrive_and_wait();
            for (int n = 1; n <= kChanges; ++n) {
                journal_change(t, "b" + std::to_string(n));
                round_done.arrive_and_wait();
            }
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(rounds_differing, 0);
    auto held = store.items();
    ASSERT_EQ(held.size(), kThreads + 1);
    EXPECT_EQ(held[kThreads].attempts, 2 * kThreads * kChanges);
    for (std::size_t t = 0; t < kThreads; ++t)
        EXPECT_EQ(held[t].label, "b" + std::to_string(kChanges)) << "k" << t;
    EXPECT_EQ(stored_items_text(path).value_or("no file"), items_file_text(held));
    Store again;
    set_store_path(again, path);
    load_store(again);
    auto copies = [](Store& of) {
        return of.read_with_copies([](const std::vector<Item>& items, const StoreEdit& view) {
            std::vector<std::string> paths;
            for (std::size_t at = 0; at < items.size(); ++at)
                paths.push_back(view.copy(at) ? view.copy(at)->path : "none");
            return paths;
        });
    };
    EXPECT_EQ(copies(again), copies(store));
}

// A journal that no longer follows the file beside it (the file written again by hand, say) adds
// nothing to it; a record cut short or changed on the disk ends what is read.
TEST(Store, OnlyWholeRecordsOfTheJournalOfThisFileCount) {
    struct Case {
        const char* name;
        void (*damage)(const std::string& file, const std::string& journal);
        const char* label; // of k1 after a start
    };
    const Case cases[] = {
        {"whole", [](const std::string&, const std::string&) {}, "third"},
        {"last record cut short",
         [](const std::string&, const std::string& journal) {
             std::filesystem::resize_file(journal, std::filesystem::file_size(journal) - 3);
         },
         "second"},
        {"last record changed",
         [](const std::string&, const std::string& journal) {
             auto text = read_file(journal);
             auto at = text.rfind("third");
             text.replace(at, 5, "THIRD");
             write_file(journal, text);
         },
         "second"},
        {"the file replaced",
         [](const std::string& file, const std::string&) {
             write_file(file, items_file_text(labelled_batch(3, "by hand")));
         },
         "by hand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto path = dir / "photos-rescue.json";
        {
            Store store;
            set_store_path(store, path);
            merge_inventory(store, labelled_batch(3, "first"));
            for (const char* label : {"second", "third"}) {
                Item item = named("k1");
                item.label = label;
                merge_inventory(store, {item});
            }
        }
        c.damage(path, journal_path(path));
        Store again;
        set_store_path(again, path);
        load_store(again);
        ASSERT_EQ(again.items().size(), 3u);
        EXPECT_EQ(again.items()[1].label, c.label);
    }
}

// Killed at any moment, the writer leaves every change whole or not at all: each change relabels every
// item at once, so a start that read part of one would show two labels.
TEST(Store, AKilledWriterLeavesEveryChangeWholeOrNotAtAll) {
    TempDir dir;
    auto path = dir / "photos-rescue.json";
    std::mt19937 random(20261218);
    std::uint64_t last_generation = 0;
    for (int round = 0; round < 60; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Store store;
            set_store_path(store, path);
            load_store(store);
            auto items = store.items();
            std::uint64_t generation = items.empty() ? 0 : std::stoull(items.front().label);
            for (;;)
                merge_inventory(store, labelled_batch(300, std::to_string(++generation)));
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(2000, 40000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!std::filesystem::exists(path))
            continue;
        Store store;
        set_store_path(store, path);
        testing::internal::CaptureStderr();
        load_store(store);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "round " << round;
        auto items = store.items();
        ASSERT_EQ(items.size(), 300u) << "round " << round;
        for (const auto& item : items)
            ASSERT_EQ(item.label, items.front().label) << "round " << round;
        auto generation = std::stoull(items.front().label);
        ASSERT_GE(generation, last_generation) << "round " << round;
        last_generation = generation;
    }
    // The writers got somewhere: the kills fell among their writes, not all before the first one. (How
    // far they got depends on how busy the machine is.)
    EXPECT_GT(last_generation, 1u);
}

} // namespace
} // namespace qv
