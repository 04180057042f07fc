// Filing verified downloads: which item goes next, the free names, moves on one file system and
// across two, and a worker that leaves no ready item behind. Nothing already there is ever replaced,
// and a failed filing leaves the download where it was.
#include "rescue_env.hpp"

#include "rescue/filing.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace qv {
namespace {

using test::item_of;
using test::read_file;
using test::set_mtime;
using test::StoreEnv;
using test::TempDir;
using test::with;
using test::write_file;

// By default the item is one the worker would take: verified, with a download and a folder. Each
// test spoils one of these to get an item that is left alone.
Item ready(std::string key, std::string local_path, std::string dest_dir,
           std::optional<ItemState> state = ItemState::Verified) {
    return with(item_of(std::move(key), state), [&](Item& i) {
        i.local_path = std::move(local_path);
        i.dest_dir = std::move(dest_dir);
    });
}

// Directory iteration has no fixed order, hence the sort. Hidden entries are listed too, so a
// forgotten temporary copy shows up in the comparisons.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The status is that of the entry itself and not of a link's target, so a dangling link still
// counts as existing.
bool exists(const std::string& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

std::filesystem::file_time_type mtime(const std::string& path) {
    return std::filesystem::last_write_time(path);
}

// A file system of the test's own mount namespace (with_mounts.sh), when the machine allows it.
std::optional<std::string> mounted(const char* variable) {
    const char* path = std::getenv(variable);
    if (!path || !*path)
        return std::nullopt;
    return std::string(path);
}

// This has to be a macro because GTEST_SKIP returns from the function it stands in, which must be
// the test. It leaves two variables in that scope: with "tmp" as the last argument, the optional
// tmp_mount and the string tmp. The second argument is joined to its neighbours as text, so it
// must be a string literal, and the closing semicolon comes from the use.
#define NEED_MOUNT(variable, what, into)                                                                     \
    auto into##_mount = mounted(variable);                                                                   \
    if (!into##_mount)                                                                                       \
        GTEST_SKIP() << "no " what " in a mount namespace of our own on this machine: not checked here";     \
    const std::string into = *into##_mount

struct NextCase {
    const char* name;
    Item item;
    bool taken;
};

TEST(Filing, NextItemIsAReadyDownloadOutsideItsFolder) {
    const NextCase cases[] = {
        {"verified", ready("k", "/dl/a.jpg", "/data/Photos"), true},
        {"deleted online, file still outside", ready("k", "/dl/a.jpg", "/data/Photos", ItemState::Deleted),
         true},
        {"no folder chosen", ready("k", "/dl/a.jpg", ""), false},
        {"no download", ready("k", "", "/data/Photos"), false},
        {"failed", ready("k", "/dl/a.jpg", "/data/Photos", ItemState::Failed), false},
        {"pending", ready("k", "/dl/a.jpg", "/data/Photos", ItemState::Pending), false},
        {"queued", ready("k", "/dl/a.jpg", "/data/Photos", ItemState::Queued), false},
        {"no state", ready("k", "/dl/a.jpg", "/data/Photos", std::nullopt), false},
        {"a filing error waits for the next start",
         with(ready("k", "/dl/a.jpg", "/data/Photos"), [](Item& i) { i.file_error = "x: denied"; }), false},
        // Whether the folder itself holds the file is seen on the disk when it is filed, not in the text
        // (changed): until then every download is taken, and one already there stays where it is.
        {"inside by its path", ready("k", "/data/Photos/a.jpg", "/data/Photos"), true},
        {"deeper inside by its path", ready("k", "/data/Photos/2024/a.jpg", "/data/Photos"), true},
        // Whole names count, not leading bytes.
        {"a sibling folder whose name begins alike", ready("k", "/data/Photos old/a.jpg", "/data/Photos"),
         true},
        {"other letter case is another folder", ready("k", "/data/photos/a.jpg", "/data/Photos"), true},
        {"a path that climbs back out", ready("k", "/data/Photos/../a.jpg", "/data/Photos"), true},
    };
    for (const auto& c : cases) {
        // The item under test sits at index 1, behind a verified download that is given no folder.
        // A taken item therefore also shows that the scan passes over an unready one and reports
        // the position in the store, not a count of ready items.
        StoreEnv env(
            {with(item_of("first", ItemState::Verified), [](Item& i) { i.local_path = "/dl/x.jpg"; }),
             c.item});
        auto job = next_item_to_file(env.store);
        EXPECT_EQ(job.has_value(), c.taken) << c.name;
        // Both conditions are needed: a job found where none was expected has already failed
        // above, and a missing one must not be dereferenced.
        if (job && c.taken) {
            EXPECT_EQ(job->index, 1u) << c.name;
            EXPECT_EQ(item_value_text(job->item), item_value_text(c.item)) << c.name;
        }
    }
}

TEST(Filing, NextItemIsTheFirstReadyInStoreOrder) {
    // Item a has no folder and is passed over; b and c are both ready, and b wins because it
    // stands earlier, at index 1.
    StoreEnv env({ready("a", "/dl/a.jpg", ""), ready("b", "/dl/b.jpg", "/p"), ready("c", "/dl/c.jpg", "/p")});
    auto job = next_item_to_file(env.store);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->item.media_key, "b");
    EXPECT_EQ(job->index, 1u);
}

TEST(Filing, RecordingSetsThePathOrTheErrorAndWritesTheFile) {
    // The old error is there to be cleared: a successful filing replaces the path and empties the
    // error in one recording.
    auto item = with(ready("k", "/dl/a.jpg", "/p"), [](Item& i) { i.file_error = "old"; });
    StoreEnv env({item});
    record_filing(env.store, {0, item, {}}, FilingResult("/p/a.jpg"));
    auto filed = env.store.items().at(0);
    EXPECT_EQ(filed.local_path, "/p/a.jpg");
    EXPECT_EQ(filed.file_error, "");
    EXPECT_EQ(env.store.revision(), 1u);
    EXPECT_EQ(env.saved(), items_file_text(env.store.items()));

    // On failure the path stays as it was and only the error text is set. That text keeps the item
    // out of the next scan, so a worker does not retry the same failure for ever.
    record_filing(env.store, {0, filed, {}}, FilingResult(std::unexpected(Error("/p/a.jpg: denied"))));
    auto failed = env.store.items().at(0);
    EXPECT_EQ(failed.local_path, "/p/a.jpg");
    EXPECT_EQ(failed.file_error, "/p/a.jpg: denied");
    EXPECT_EQ(env.store.revision(), 2u);
    EXPECT_EQ(env.saved(), items_file_text(env.store.items()));
}

TEST(Filing, RecordingForAnUnknownKeyChangesNoItemButCountsAndWrites) {
    auto item = ready("k", "/dl/a.jpg", "/p");
    StoreEnv env({item});
    // With the file gone, the text read back below can only come from the recording itself, which
    // has to write even when no item matched.
    std::filesystem::remove(env.file());
    // Index 0 exists but holds key "k", not "gone". The position alone is thus not enough for a
    // match, and the item found there must stay untouched.
    record_filing(env.store, {0, ready("gone", "/dl/g.jpg", "/p"), {}}, FilingResult("/p/g.jpg"));
    EXPECT_EQ(item_value_text(env.store.items().at(0)), item_value_text(item));
    EXPECT_EQ(env.store.revision(), 1u);
    EXPECT_EQ(env.saved(), items_file_text({item}));
}

TEST(Filing, RecordingLandsOnTheVeryItemTaken) {
    // Two items with one key, as a rescue file might bring them: the second was taken.
    auto filed = ready("k", "/p/a.jpg", "/p");
    // Both items carry key "k", so a search by key alone would stop at index 0 and overwrite the
    // filed one. The job's index 1 is what tells them apart.
    auto taken = ready("k", "/dl/b.jpg", "/p");
    StoreEnv env({filed, taken});
    record_filing(env.store, {1, taken, {}}, FilingResult("/p/b.jpg"));
    EXPECT_EQ(env.store.items().at(0).local_path, "/p/a.jpg");
    EXPECT_EQ(env.store.items().at(1).local_path, "/p/b.jpg");
}

// The names in present are put into the folder beforehand, and filed_as is the name the download
// must end under.
struct NameCase {
    const char* download;
    std::vector<const char*> present;
    const char* filed_as;
};

TEST(Filing, TakesTheFirstFreeNameAndKeepsWhatIsThere) {
    // The plain name is tried first, then numbers from 2 upwards, set before the last extension.
    // With IMG_1.jpg and IMG_1 (2).jpg present the result is (3); with IMG_1.jpg and (3) present
    // the gap at (2) is used. A leading dot does not begin an extension, so .hidden becomes
    // ".hidden (2)". The last case needs a file system that tells letter case apart.
    const NameCase cases[] = {
        {"IMG_1.jpg", {}, "IMG_1.jpg"},
        {"IMG_1.jpg", {"IMG_1.jpg", "IMG_1 (2).jpg"}, "IMG_1 (3).jpg"},
        {"IMG_1.jpg", {"IMG_1.jpg", "IMG_1 (3).jpg"}, "IMG_1 (2).jpg"},
        {"clip", {"clip"}, "clip (2)"},
        {".hidden", {".hidden"}, ".hidden (2)"},
        {"a.tar.gz", {"a.tar.gz"}, "a.tar (2).gz"},
        {"x.", {"x."}, "x (2)."},
        {"b.jpg", {"B.jpg"}, "b.jpg"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir / "dl");
        std::filesystem::create_directory(dir / "photos");
        std::string source = dir / "dl" + "/" + c.download;
        write_file(source, "new photo");
        // The time is set explicitly and read back before filing, so the comparison below shows
        // that the target keeps the download's own time and does not get the time of the filing.
        set_mtime(source, 1'600'000'000);
        auto before = mtime(source);
        for (const char* name : c.present)
            write_file(dir / "photos" + "/" + name, std::string("kept ") + name);

        auto result = file_into_folder(source, dir / "photos");

        ASSERT_TRUE(result) << c.download << ": " << result.error().message();
        std::string target = dir / "photos" + "/" + c.filed_as;
        EXPECT_EQ(*result, target) << c.download;
        EXPECT_EQ(read_file(target), "new photo") << c.download;
        EXPECT_EQ(mtime(target), before) << c.download;
        EXPECT_FALSE(exists(source)) << c.download;
        // Each file already present holds its own name as text, so a replaced file and two swapped
        // ones would both be noticed.
        for (const char* name : c.present)
            EXPECT_EQ(read_file(dir / "photos" + "/" + name), std::string("kept ") + name) << c.download;
    }
}

// A name chosen by the browser may hide what it is or break a listing's line: it is filed under a
// clean name with its extension, and a clean name already there is kept like any other.
TEST(Filing, NamesFromTheBrowserAreFiledClean) {
    // Each control or text direction character becomes one underscore, however many bytes it
    // takes: a carriage return and a tab give "a__b.jpg". Of the terminal sequence only the escape
    // character goes, and "[31m" stays as plain text. Accented and Hebrew letters are kept.
    // Cleaning comes before the search for a free name, so "a\nb.jpg" beside an existing a_b.jpg
    // ends as "a_b (2).jpg".
    const NameCase cases[] = {
        {"\u202e"
         "evil gpj.exe",
         {},
         "_evil gpj.exe"},
        {"a\nb.jpg", {}, "a_b.jpg"},
        {"a\r\tb.jpg", {}, "a__b.jpg"},
        {"\x1b[31mred.jpg", {}, "_[31mred.jpg"},
        {"x\x7f\u0085y.png", {}, "x__y.png"},
        {"\u2067"
         "ab\u2069\u200f.heic",
         {},
         "_ab__.heic"},
        {"\u061c"
         "c\u200e.gif",
         {},
         "_c_.gif"},
        {"caf\u00e9 \u05d0.jpg", {}, "caf\u00e9 \u05d0.jpg"},
        {"a\nb.jpg", {"a_b.jpg"}, "a_b (2).jpg"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir / "dl");
        std::filesystem::create_directory(dir / "photos");
        std::string source = dir / "dl" + "/" + c.download;
        write_file(source, "new photo");
        for (const char* name : c.present)
            write_file(dir / "photos" + "/" + name, "kept");

        auto result = file_into_folder(source, dir / "photos");

        ASSERT_TRUE(result) << c.filed_as << ": " << result.error().message();
        EXPECT_EQ(*result, dir / "photos" + "/" + c.filed_as);
        EXPECT_EQ(read_file(dir / "photos" + "/" + c.filed_as), "new photo") << c.filed_as;
        EXPECT_FALSE(exists(source)) << c.filed_as;
        // Exactly one entry may be added, which rules out a second file under the raw name or a
        // leftover temporary one.
        EXPECT_EQ(names_in(dir / "photos").size(), c.present.size() + 1) << c.filed_as;
    }
}

TEST(Filing, AFolderWhoseNamesAreAllTakenFailsAndKeepsTheDownload) {
    TempDir dir;
    std::filesystem::create_directory(dir / "photos");
    write_file(dir / "a.jpg", "photo");
    write_file(dir / "photos/a.jpg", "");
    // Numbers 2 to 999 make 998 files, and the plain a.jpg makes 999. The search gives up after
    // that instead of trying 1000.
    for (int n = 2; n <= 999; ++n)
        write_file(dir / "photos" + "/a (" + std::to_string(n) + ").jpg", "");

    auto result = file_into_folder(dir / "a.jpg", dir / "photos");

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "no free name for a.jpg in " + (dir / "photos"));
    EXPECT_EQ(read_file(dir / "a.jpg"), "photo");
    // The count is unchanged, so the failed search left nothing behind in the folder.
    EXPECT_EQ(names_in(dir / "photos").size(), 999u);
}

TEST(Filing, TheFolderItselfThroughALinkEndsBesideItself) {
    // The download reported through a link to the folder is that very file: it is never replaced by
    // itself, and ends under the next name.
    TempDir dir;
    std::filesystem::create_directory(dir / "photos");
    std::filesystem::create_directory_symlink(dir / "photos", dir / "link");
    // The plain name in the folder is taken by the download itself, seen under its other path. A
    // check that compared only the two path texts would miss that both lead to one file.
    write_file(dir / "photos/a.jpg", "photo");

    auto result = file_into_folder(dir / "link/a.jpg", dir / "photos");

    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, dir / "photos/a (2).jpg");
    // One entry, not two: the old name is gone, so the photo was renamed and not duplicated.
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"a (2).jpg"}));
}

// The message is compared as a whole, including the path that it names.
struct FailCase {
    const char* name;
    std::string source;
    std::string destination;
    std::string message;
};

TEST(Filing, BadPathsFailWithOneTextAndLoseNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir / "photos");
    std::filesystem::create_directory(dir / "dl");
    write_file(dir / "dl/a.jpg", "photo");
    write_file(dir / "file", "not a folder");
    // The link leads to a perfectly good photo, so the refusal must come from looking at the entry
    // itself and not at what it points to.
    std::filesystem::create_symlink(dir / "dl/a.jpg", dir / "dl/link.jpg");
    // Which path an error names depends on the step that failed. A missing download is reported
    // under the name it would have got, photos/gone.jpg, while a link is reported under its own
    // path and a bad folder under the folder's. Numbers 2 and 20 are the Linux values for a
    // missing entry and for something that is not a directory.
    const FailCase cases[] = {
        {"empty download path", "", dir / "photos", "odd download path: "},
        {"the root", "/", dir / "photos", "odd download path: /"},
        {"ends in ..", dir / "dl/..", dir / "photos", "odd download path: " + (dir / "dl/..")},
        {"relative download path", "dl/a.jpg", dir / "photos", "odd download path: dl/a.jpg"},
        {"download gone", dir / "dl/gone.jpg", dir / "photos",
         (dir / "photos/gone.jpg") + ": No such file or directory (os error 2)"},
        {"download is a link", dir / "dl/link.jpg", dir / "photos",
         (dir / "dl/link.jpg") + ": not a regular file"},
        {"folder gone (an unplugged key)", dir / "dl/a.jpg", dir / "key/Photos",
         (dir / "key/Photos") + ": No such file or directory (os error 2)"},
        {"folder is a file", dir / "dl/a.jpg", dir / "file",
         (dir / "file") + ": Not a directory (os error 20)"},
        {"relative folder", dir / "dl/a.jpg", "photos", "photos: No such file or directory (os error 2)"},
        {"remote folder", dir / "dl/a.jpg", "qv://c1/photos", "That operation is local-only for now"},
    };
    for (const auto& c : cases) {
        auto result = file_into_folder(c.source, c.destination);
        // The streamed text is evaluated only when the assertion fails, that is when there is a
        // value to dereference.
        ASSERT_FALSE(result) << c.name << " filed as " << *result;
        EXPECT_EQ(result.error().message(), c.message) << c.name;
        // All cases share one directory, so each must leave it as found: the download intact, the
        // folder empty, and no folder made for the missing key, which would put photos on the
        // local disk in place of the unplugged one.
        EXPECT_EQ(read_file(dir / "dl/a.jpg"), "photo") << c.name;
        EXPECT_TRUE(names_in(dir / "photos").empty()) << c.name;
        EXPECT_FALSE(exists(dir / "key")) << c.name;
    }
}

struct AcrossCase {
    const char* name;
    bool download_on_tmpfs; // else the folder is on tmpfs
    bool name_taken;
};

TEST(Filing, AcrossFileSystemsCopiesFlushesThenRemovesTheDownload) {
    NEED_MOUNT("QV_TMPFS", "tmpfs", tmp);
    const AcrossCase cases[] = {
        {"disk to tmpfs", false, false},
        {"tmpfs to disk", true, false},
        {"disk to tmpfs, name taken", false, true},
    };
    // The 17 bytes beyond 3 MiB leave a short last piece for a copy that works in round blocks.
    // The fill repeats every 256 bytes, and i / 4096 shifts it by one in each 4096-byte block:
    // block 0 starts with 0 and block 1 with 1. Neighbouring blocks that were swapped or written
    // twice would therefore change the content.
    std::string photo(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < photo.size(); ++i)
        photo[i] = char(i * 7 + i / 4096);
    for (const auto& c : cases) {
        TempDir disk;
        std::string base = tmp + "/" + c.name;
        std::filesystem::create_directory(base);
        // Exactly one of the two folders lies on tmpfs in every case, so a plain rename cannot
        // work and the bytes have to be copied.
        std::string downloads = c.download_on_tmpfs ? base : disk.path();
        std::string photos = c.download_on_tmpfs ? disk.path() : base;
        std::string source = downloads + "/a.jpg";
        write_file(source, photo);
        // The nanoseconds matter: a copy that carried over whole seconds only would fail the
        // comparison of times below.
        set_mtime(source, 1'500'000'000, 123'456'789);
        auto before = mtime(source);
        if (c.name_taken)
            write_file(photos + "/a.jpg", "kept");

        auto result = file_into_folder(source, photos);

        ASSERT_TRUE(result) << c.name << ": " << result.error().message();
        std::string target = photos + (c.name_taken ? "/a (2).jpg" : "/a.jpg");
        EXPECT_EQ(*result, target) << c.name;
        // The comparison is wrapped in EXPECT_TRUE so that a failure does not print two strings of
        // 3 MiB each.
        EXPECT_TRUE(read_file(target) == photo) << c.name;
        EXPECT_EQ(mtime(target), before) << c.name;
        EXPECT_FALSE(exists(source)) << c.name;
        // No temporary copy left beside it.
        EXPECT_EQ(names_in(photos), c.name_taken ? (std::vector<std::string>{"a (2).jpg", "a.jpg"})
                                                 : (std::vector<std::string>{"a.jpg"}))
            << c.name;
        if (c.name_taken) {
            EXPECT_EQ(read_file(photos + "/a.jpg"), "kept") << c.name;
        }
        // The mount outlasts the test, so what was put on it has to be removed here.
        std::filesystem::remove_all(base);
    }
}

// The target folder is on FAT in all cases; download_on_fat decides whether the move stays within
// that file system or comes from the disk.
struct FatCase {
    const char* name;
    bool download_on_fat;
    bool name_taken;
};

// FAT has no hard links, so a free name cannot be claimed by linking the file to it. The cases
// with a taken name show that the file already there survives all the same, both for a copy from
// the disk and for a move within FAT. Times are not compared here: FAT keeps modification times in
// steps of two seconds, so an exact match could not be expected.
TEST(Filing, WithoutLinksOrSafeRenamesTheFinalNameIsMadeExclusively) {
    NEED_MOUNT("QV_FAT", "FAT file system", fat);
    const FatCase cases[] = {
        {"disk to FAT", false, false},
        {"disk to FAT, name taken", false, true},
        {"within FAT", true, false},
        {"within FAT, name taken", true, true},
    };
    for (const auto& c : cases) {
        TempDir disk;
        std::string photos = fat + "/photos";
        std::filesystem::create_directory(photos);
        std::string downloads = c.download_on_fat ? fat + "/dl" : disk.path();
        std::filesystem::create_directory(downloads);
        write_file(downloads + "/a.jpg", "photo");
        if (c.name_taken)
            write_file(photos + "/a.jpg", "kept");

        auto result = file_into_folder(downloads + "/a.jpg", photos);

        ASSERT_TRUE(result) << c.name << ": " << result.error().message();
        std::string target = photos + (c.name_taken ? "/a (2).jpg" : "/a.jpg");
        EXPECT_EQ(*result, target) << c.name;
        EXPECT_EQ(read_file(target), "photo") << c.name;
        EXPECT_FALSE(exists(downloads + "/a.jpg")) << c.name;
        EXPECT_EQ(names_in(photos), c.name_taken ? (std::vector<std::string>{"a (2).jpg", "a.jpg"})
                                                 : (std::vector<std::string>{"a.jpg"}))
            << c.name;
        if (c.name_taken) {
            EXPECT_EQ(read_file(photos + "/a.jpg"), "kept") << c.name;
        }
        // Every case uses the same two paths, so both go before the next one starts. Removing the
        // dl folder is harmless when the download was on the disk, since remove_all accepts a path
        // that does not exist.
        std::filesystem::remove_all(photos);
        std::filesystem::remove_all(fat + "/dl");
    }
}

TEST(Filing, AFullFileSystemLeavesTheDownloadAndNoPartialCopy) {
    NEED_MOUNT("QV_SMALL_TMPFS", "small tmpfs", small);
    TempDir disk;
    // The photo has to be larger than the small mount, so that the copy begins and then runs out
    // of space part of the way through.
    std::string photo(2 * 1024 * 1024, 'p');
    write_file(disk / "a.jpg", photo);

    auto result = file_into_folder(disk / "a.jpg", small);

    ASSERT_FALSE(result) << "filed as " << *result;
    // The text names the final path a.jpg, not the name of any temporary copy, so the user sees
    // the file they know.
    EXPECT_EQ(result.error().message(), small + "/a.jpg: No space left on device (os error 28)");
    EXPECT_TRUE(read_file(disk / "a.jpg") == photo);
    // An empty folder shows that the part already written was removed again, which also gives the
    // space back.
    EXPECT_TRUE(names_in(small).empty());
}

TEST(Filing, ACopyThatCannotRemoveItsSourceIsStillFiled) {
    NEED_MOUNT("QV_TMPFS", "tmpfs", tmp);
    TempDir disk;
    // Deleting a file needs write permission on its folder, not on the file. Mode 0555 on dl
    // therefore lets the user read the photo but not remove it, while 0755 above it gives a way in
    // and 0777 on the target allows the copy to be created.
    std::filesystem::create_directory(disk / "dl");
    write_file(disk / "dl/a.jpg", "photo");
    std::string photos = tmp + "/locked-source";
    std::filesystem::create_directory(photos);
    ::chmod((disk / "dl").c_str(), 0555);
    ::chmod(disk.path().c_str(), 0755);
    ::chmod(photos.c_str(), 0777);

    // Root may delete anything: the check runs as an unprivileged user.
    auto answer = test::as_unprivileged(disk.path(), [&] {
        // Both outcomes are turned into one string, as that is what comes back from the helper. A
        // failure then shows its text in the comparison below.
        auto result = file_into_folder(disk / "dl/a.jpg", photos);
        return result ? *result : "failed: " + result.error().message();
    });
    if (!answer)
        GTEST_SKIP() << "could not run as an unprivileged user here";
    // The filing counts as done once the copy is complete. The download that could not be removed
    // stays as a second copy, which loses nothing, whereas reporting a failure would leave the
    // item pointing outside its folder.
    EXPECT_EQ(*answer, photos + "/a.jpg");
    EXPECT_EQ(read_file(photos + "/a.jpg"), "photo");
    EXPECT_EQ(read_file(disk / "dl/a.jpg"), "photo");
    std::filesystem::remove_all(photos);
}

// A test's own pools, drained before it looks at the store.
struct Pools {
    boost::asio::thread_pool async{2};
    boost::asio::thread_pool blocking{2};
    // The worker runs on the async pool and sends its moves to the blocking one, so the async pool
    // is joined first. Joined the other way round, the blocking threads could be gone while the
    // worker still has moves to hand over. A joined pool takes no further work, so this is called
    // once, at the end.
    void drain() {
        async.join();
        blocking.join();
    }
};

TEST(FilingWorker, FilesEveryReadyItemAndRecordsEachResult) {
    TempDir dir;
    std::filesystem::create_directory(dir / "dl");
    std::filesystem::create_directory(dir / "photos");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        write_file(dir / "dl" + "/" + name, name);
    // Of the four, b is never taken because its state is failed, and gone is taken but has no file
    // on the disk. It stands before c on purpose of the check: one failed filing must not end the
    // worker.
    auto env = std::make_shared<StoreEnv>(std::vector<Item>{
        ready("a", dir / "dl/a.jpg", dir / "photos"),
        ready("b", dir / "dl/b.jpg", dir / "photos", ItemState::Failed),
        ready("gone", dir / "dl/gone.jpg", dir / "photos"),
        ready("c", dir / "dl/c.jpg", dir / "photos", ItemState::Deleted),
    });
    // This pointer shares ownership of the whole StoreEnv but points at the store inside it, so
    // the store and its folder live as long as the worker holds it.
    std::shared_ptr<Store> store(env, &env->store);
    Pools pools;

    start_filing_worker(store, pools.async, pools.blocking);
    pools.drain();

    auto items = store->items();
    EXPECT_EQ(items[0].local_path, dir / "photos/a.jpg");
    EXPECT_EQ(items[1].local_path, dir / "dl/b.jpg");
    EXPECT_EQ(items[2].local_path, dir / "dl/gone.jpg");
    EXPECT_EQ(items[2].file_error, (dir / "photos/gone.jpg") + ": No such file or directory (os error 2)");
    EXPECT_EQ(items[3].local_path, dir / "photos/c.jpg");
    EXPECT_EQ(names_in(dir / "photos"), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    // Three recordings: a filed, gone with its error, c filed. The failed item b adds none.
    EXPECT_EQ(store->revision(), 3u);
    EXPECT_EQ(env->saved(), items_file_text(items));
    // The flag has to be cleared when the worker ends, or every later start would take it for a
    // running worker and do nothing.
    EXPECT_FALSE(store->filing_busy().load());
}

TEST(FilingWorker, AStartWhileAnotherRunsEndsAtOnce) {
    TempDir dir;
    std::filesystem::create_directory(dir / "photos");
    write_file(dir / "a.jpg", "a");
    auto env = std::make_shared<StoreEnv>(std::vector<Item>{ready("a", dir / "a.jpg", dir / "photos")});
    std::shared_ptr<Store> store(env, &env->store);
    store->filing_busy().store(true); // another worker's
    Pools pools;

    start_filing_worker(store, pools.async, pools.blocking);
    pools.drain();

    EXPECT_EQ(store->items()[0].local_path, dir / "a.jpg");
    // A start that finds the flag set must leave it set, as it belongs to the other worker;
    // clearing it would let a third start run beside that one.
    EXPECT_TRUE(store->filing_busy().load());
    EXPECT_EQ(store->revision(), 0u);
}

TEST(FilingWorker, TwoItemsWithOneKeyEndTheWorker) {
    // The first is filed already; recording on it instead of the one taken would take the second
    // again and again.
    TempDir dir;
    std::filesystem::create_directory(dir / "photos");
    write_file(dir / "photos/a.jpg", "a");
    write_file(dir / "b.jpg", "b");
    auto env = std::make_shared<StoreEnv>(std::vector<Item>{ready("k", dir / "photos/a.jpg", dir / "photos"),
                                                            ready("k", dir / "b.jpg", dir / "photos")});
    std::shared_ptr<Store> store(env, &env->store);
    Pools pools;

    start_filing_worker(store, pools.async, pools.blocking);
    // Joining waits for the worker to end, so a worker that took the same item again and again
    // would hang the test here instead of failing a check.
    pools.drain();

    auto items = store->items();
    EXPECT_EQ(items[0].local_path, dir / "photos/a.jpg");
    EXPECT_EQ(items[1].local_path, dir / "photos/b.jpg");
    EXPECT_EQ(items[1].file_error, "");
    // (changed) The download already in its folder is seen there once, the other one is moved.
    EXPECT_EQ(store->revision(), 2u);
}

TEST(FilingWorker, TheRunningWorkerFilesAnItemThatBecameReadyMeanwhile) {
    // The download of b is reported while the worker waits to move a: its own start ends at once,
    // and the running worker finds b in its next scan.
    TempDir dir;
    std::filesystem::create_directory(dir / "photos");
    write_file(dir / "a.jpg", "a");
    write_file(dir / "b.jpg", "b");
    auto env = std::make_shared<StoreEnv>(std::vector<Item>{ready("a", dir / "a.jpg", dir / "photos")});
    std::shared_ptr<Store> store(env, &env->store);
    boost::asio::thread_pool async{2};
    // A single thread is enough for the parked task to block the whole pool, so the move of a
    // cannot begin before the release.
    boost::asio::thread_pool blocking{1};
    std::promise<void> release;
    boost::asio::post(blocking, [held = release.get_future().share()] { held.wait(); });

    start_filing_worker(store, async, blocking);
    // The second start below is only a test of overlap once the first worker holds the flag.
    // Without this wait it might come first and become the running worker itself.
    while (!store->filing_busy().load())
        std::this_thread::yield();
    store->change(
        1, [&](std::vector<Item>& items) { items.push_back(ready("b", dir / "b.jpg", dir / "photos")); });
    // This start finds the flag set and ends. Item b is already in the store by then, so the first
    // worker meets it in the scan that follows a.
    start_filing_worker(store, async, blocking);
    release.set_value();
    async.join();
    blocking.join();

    auto items = store->items();
    EXPECT_EQ(items[0].local_path, dir / "photos/a.jpg");
    EXPECT_EQ(items[1].local_path, dir / "photos/b.jpg");
    // Three steps: the change that added b, then one recording each for a and b.
    EXPECT_EQ(store->revision(), 3u);
    EXPECT_FALSE(store->filing_busy().load());
}

// Filed means seen in the folder itself: a download already there stays and is taken no more, one
// reached through a linked folder inside is moved in from where it really lies.
TEST(Filing, InsideIsDecidedOnTheFolderItself) {
    TempDir dir;
    auto photos = dir / "photos";
    std::filesystem::create_directories(photos + "/2024");
    std::filesystem::create_directory(dir / "elsewhere");
    // The link lies inside the photos folder but leads out of it, so a path through it looks
    // inside by its text while the file is elsewhere.
    std::filesystem::create_directory_symlink(dir / "elsewhere", photos + "/viadir");
    write_file(photos + "/in.jpg", "in");
    write_file(photos + "/2024/deep.jpg", "deep");
    write_file(dir / "elsewhere/outside.jpg", "outside");
    auto env = std::make_shared<StoreEnv>(std::vector<Item>{
        ready("in", photos + "/in.jpg", photos), ready("deep", photos + "/2024/deep.jpg", photos),
        ready("via", photos + "/viadir/outside.jpg", photos)});
    std::shared_ptr<Store> store(env, &env->store);
    Pools pools;
    start_filing_worker(store, pools.async, pools.blocking);
    pools.drain();

    auto items = store->items();
    // The two files that really lie in the folder keep their paths, and deep.jpg is not pulled up
    // from its subfolder.
    EXPECT_EQ(items[0].local_path, photos + "/in.jpg");
    EXPECT_EQ(items[1].local_path, photos + "/2024/deep.jpg");
    // The file lands directly in the photos folder under its own name, and its path no longer goes
    // through the link.
    EXPECT_EQ(items[2].local_path, photos + "/outside.jpg");
    EXPECT_EQ(read_file(photos + "/outside.jpg"), "outside");
    EXPECT_FALSE(exists(dir / "elsewhere/outside.jpg"));
    for (const auto& item : items)
        EXPECT_EQ(item.file_error, "") << item.media_key;
    // The link itself is still there: only the file behind it was moved.
    EXPECT_EQ(names_in(photos), (std::vector<std::string>{"2024", "in.jpg", "outside.jpg", "viadir"}));
    // Paths like that of in.jpg are offered before the first filing, as the table of next items
    // shows. That none is offered now means the worker's result ends it, not the text of the path;
    // otherwise the worker would never finish.
    EXPECT_FALSE(next_item_to_file(*store));
}

} // namespace
} // namespace qv
