// Permanent delete on real temporary trees: counting, failure records, links, swaps and mounts.
#include "app/command_groups.hpp"
#include "fs/delete.hpp"
#include "platform/posix.hpp"

#include "../app/test_shell.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <atomic>
#include <fcntl.h>
#include <sys/mount.h>
#include <thread>

namespace qv::fs {
namespace {

using test::TempDir;
namespace json = boost::json;
using namespace std::string_literals;

// Passed to lchown as the user and as the group, so a fixture handed over carries this id for
// both.
constexpr uid_t kNobody = 65534;

// lstat looks at the item itself, so a link counts as present even when its target is gone. Any
// error reads as absent, including one caused by a parent folder that may not be searched.
bool exists_no_follow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Hands the fixture to the unprivileged user, so that only the modes decide what it may delete.
void give_to_nobody(const std::string& root) {
    // Without root, ownership cannot be given away. The fixture then stays with the current user,
    // and the folder modes the fixtures set apply to that owner just the same.
    if (::geteuid() != 0)
        return;
    ::lchown(root.c_str(), kNobody, kNobody);
    // The iterator does not descend through links to folders, and lchown changes a link rather
    // than its target, so this stays inside root. Modes such as 0555 are set before this runs, and
    // root can still walk through them.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), kNobody, kNobody);
}

// The names of a folder in the order a listing gives them.
std::vector<std::string> listing_order(const std::string& folder) {
    // A folder that cannot be opened or listed gives an empty list. The order is whatever the
    // directory returns, unsorted, so an expectation that depends on it has to be read from the
    // same folder.
    auto fd = posix::open(folder, O_RDONLY | O_DIRECTORY);
    return fd ? posix::list_names(fd->get()).value_or(std::vector<std::string>{})
              : std::vector<std::string>{};
}

// One row of the deletion table. The build step runs first, with the test's own rights, and the
// expected report is computed only after the deletion, so it may look at what is left in the
// folder.
struct Fixture {
    const char* what;
    std::function<void(const TempDir&)> build;
    std::vector<std::string> paths; // relative to the fixture folder
    std::function<DeleteReport(const TempDir&)> expected;
    std::vector<std::string> survivors; // items that must still be there afterwards
};

// The failed count is taken from the full list, before the caller may shorten it. Placeholders
// keep their default value, which the table relies on when whole reports are compared.
DeleteReport report(std::uint64_t removed, std::vector<DeleteFailure> failures = {}) {
    DeleteReport out;
    out.removed = removed;
    out.failed = failures.size();
    out.failures = std::move(failures);
    return out;
}

constexpr const char* kDenied = "Permission denied (os error 13)";

TEST(DeletePermanent, FixtureTableAsUnprivilegedUser) {
    const Fixture fixtures[] = {
        {"missing path", [](const TempDir&) {}, {"missing"}, [](const TempDir&) { return report(0); }, {}},
        {"empty list", [](const TempDir&) {}, {}, [](const TempDir&) { return report(0); }, {}},
        {"read-only file",
         [](const TempDir& d) {
             // Unlinking needs write permission on the parent folder, not on the file, so mode
             // 0444 does not stop it and the count is 1.
             test::write_file(d / "ro", "x");
             ::chmod((d / "ro").c_str(), 0444);
         },
         {"ro"},
         [](const TempDir&) { return report(1); },
         {}},
        {"nested tree, trailing separator",
         [](const TempDir& d) {
             // Folders count as well as files: t, a, s, b, s2 and c make the expected 6. The
             // trailing separator in the request must not change that.
             test::make_dir(d / "t");
             test::write_file(d / "t/a", "a");
             test::make_dir(d / "t/s");
             test::write_file(d / "t/s/b", "b");
             test::make_dir(d / "t/s/s2");
             test::write_file(d / "t/s/s2/c", "c");
         },
         {"t/"},
         [](const TempDir&) { return report(6); },
         {}},
        {"one locked file among three others",
         [](const TempDir& d) {
             // Inside "f", a, b and c can go, which gives 3. The folder "locked" is 0555, so x
             // cannot be unlinked from it. That leaves "locked" and then "f" non-empty, yet only x
             // appears as a failure.
             test::make_dir(d / "f");
             for (const char* name : {"a", "b", "c"})
                 test::write_file(d / "f" + "/" + name, name);
             test::make_dir(d / "f/locked");
             test::write_file(d / "f/locked/x", "x");
             ::chmod((d / "f/locked").c_str(), 0555);
         },
         {"f"},
         // Neither the locked folder nor "f" is recorded: something inside them already was.
         [](const TempDir& d) {
             return report(3, {{d / "f/locked/x", kDenied, false}});
         },
         {"f/locked/x"}},
        {"thirty undeletable files",
         [](const TempDir& d) {
             // The folder itself is read-only, so not one of the 30 files can be unlinked: 0
             // removed, 30 failed.
             test::make_dir(d / "many");
             for (int i = 0; i < 30; ++i)
                 test::write_file(d / "many/f" + std::to_string(i), "x");
             ::chmod((d / "many").c_str(), 0555);
         },
         {"many"},
         [](const TempDir& d) {
             std::vector<DeleteFailure> failures;
             // This runs after the attempt, but nothing was removed, so the listing still has the
             // order the walk met.
             for (const auto& name : listing_order(d / "many"))
                 failures.push_back({d / "many/" + name, kDenied, false});
             // The report is built from all 30 failures first, so its failed count stays 30 when
             // the list is cut below. Cutting first would make the count follow the shortened
             // list.
             DeleteReport out = report(0, failures);
             out.failures.resize(kMaxDeleteFailures); // only the first 20 are kept, in listing order
             return out;
         },
         {"many/f0", "many/f29"}},
        {"folder that can be neither listed nor removed",
         [](const TempDir& d) {
             // Mode 0300 allows entering and changing the folder but not reading its names. The
             // file inside keeps the folder from being removed, so it ends as a single failure
             // under its own path.
             test::make_dir(d / "sealed");
             test::write_file(d / "sealed/x", "x");
             ::chmod((d / "sealed").c_str(), 0300);
         },
         {"sealed"},
         // The reason is the listing's error, not the removal's.
         [](const TempDir& d) {
             return report(0, {{d / "sealed", kDenied, false}});
         },
         {"sealed"}},
        {"unlistable but empty folder",
         [](const TempDir& d) {
             // Removing an empty folder needs rights on its parent only, so a failed listing must
             // not be final: the removal is still tried and counts 1.
             test::make_dir(d / "blind");
             ::chmod((d / "blind").c_str(), 0300);
         },
         {"blind"},
         [](const TempDir&) { return report(1); },
         {}},
        {"link to an outside folder inside the tree",
         [](const TempDir& d) {
             // The count of 2 is the link and "tree". Had the walk followed the link, "keep" would
             // be gone and the count higher.
             test::make_dir(d / "outside");
             test::write_file(d / "outside/keep", "keep");
             test::make_dir(d / "tree");
             test::make_link(d / "outside", d / "tree/link");
         },
         {"tree"},
         [](const TempDir&) { return report(2); },
         {"outside/keep"}},
        {"link to an outside folder given itself",
         [](const TempDir& d) {
             // A trailing separator makes the system resolve a link to the folder behind it. The
             // expected count of 1 and the surviving "keep" require that "link/" is taken as the
             // link itself.
             test::make_dir(d / "outside");
             test::write_file(d / "outside/keep", "keep");
             test::make_link(d / "outside", d / "link");
         },
         {"link/"},
         [](const TempDir&) { return report(1); },
         {"outside/keep"}},
    };
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.what);
        TempDir dir;
        fixture.build(dir);
        give_to_nobody(dir.path());
        std::vector<std::string> paths;
        for (const auto& p : fixture.paths)
            paths.push_back(dir / p);
        // The job runs inside as_unprivileged and its report comes back as JSON text. Parsing it
        // again compares values, so the order of members does not matter.
        auto answer = test::as_unprivileged(
            dir.path(), [&] { return json::serialize(json::value_from(delete_paths_job(paths))); });
        ASSERT_TRUE(answer);
        EXPECT_EQ(json::parse(*answer), json::value_from(fixture.expected(dir)));
        for (const auto& survivor : fixture.survivors)
            EXPECT_TRUE(exists_no_follow(dir / survivor)) << survivor;
        for (const auto& p : fixture.paths) {
            // A requested path is expected to remain if a survivor's name starts with it: "f"
            // stays because of "f/locked/x", while "link/" must vanish although "outside/keep"
            // survives. The match is on plain text, so a new fixture should not use a name that
            // merely begins another item's name.
            bool should_remain = std::any_of(fixture.survivors.begin(), fixture.survivors.end(),
                                             [&](const std::string& s) { return s.starts_with(p); });
            if (!should_remain) {
                EXPECT_FALSE(exists_no_follow(dir / p)) << p;
            }
        }
    }
}

TEST(DeletePermanent, FailureRecordsStopAtTwentyButCountsGoOn) {
    DeleteReport out;
    // Even values of i are marked as placeholders: 0, 2 up to 24 makes 13. The first 20 records
    // are kept and later ones dropped, so the last one held is p19.
    for (int i = 0; i < 25; ++i)
        record_delete_failure(out, "p" + std::to_string(i), Error("r"), i % 2 == 0);
    EXPECT_EQ(out.failed, 25u);
    EXPECT_EQ(out.placeholders, 13u);
    ASSERT_EQ(out.failures.size(), 20u);
    EXPECT_EQ(out.failures.back().path, "p19");
}

// A folder swapped for a link to an outside folder while the walk runs must lead it nowhere. The outside
// folder holds the same names, so a walk that deleted by path would find its victims there.
TEST(DeletePermanent, SwapOfFolderForLinkMidWalkTouchesNothingOutside) {
    constexpr int kFiles = 200;
    TempDir dir;
    test::make_dir(dir / "outside");
    for (int i = 0; i < kFiles; ++i)
        test::write_file(dir / "outside/f" + std::to_string(i), "keep");
    // Each round builds a fresh tree, because the walk may have deleted the previous one. The
    // outside folder is shared by all rounds, so damage from any of them would show.
    for (int round = 0; round < 20; ++round) {
        std::string tree = dir / "tree" + std::to_string(round);
        test::make_dir(tree);
        test::make_dir(tree + "/sub");
        for (int i = 0; i < kFiles; ++i)
            test::write_file(tree + "/sub/f" + std::to_string(i), "x");
        // Written by the test thread and read by the swapper, hence atomic.
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            // One pass moves "sub" aside, puts a link to the outside folder in its place, moves
            // that link away and restores the real folder. The counter keeps the aside and link
            // names distinct within a round. When "sub" is not there, the first rename fails and
            // the loop just tries again until told to stop.
            for (int n = 0; !done; ++n) {
                std::string aside = tree + "/aside" + std::to_string(n);
                if (::rename((tree + "/sub").c_str(), aside.c_str()) != 0)
                    continue;
                ::symlink((dir / "outside").c_str(), (tree + "/sub").c_str());
                ::rename((tree + "/sub").c_str(), (tree + "/link" + std::to_string(n)).c_str());
                ::rename(aside.c_str(), (tree + "/sub").c_str());
            }
        });
        // The report is ignored, since how much gets removed depends on the race. Only the outside
        // files are judged.
        delete_paths_job({tree});
        // The flag must be set before the join, or the swapper would loop forever. The assertions
        // come after the join, because returning from the test with a joinable thread would end
        // the process.
        done = true;
        swapper.join();
        for (int i = 0; i < kFiles; ++i)
            ASSERT_TRUE(exists_no_follow(dir / "outside/f" + std::to_string(i))) << "round " << round;
    }
}

// A file system mounted inside the tree is not entered; it is one recorded failure.
TEST(DeletePermanent, NeverCrossesIntoAnotherFileSystem) {
    TempDir dir;
    test::make_dir(dir / "tree");
    test::write_file(dir / "tree/a", "a");
    test::make_dir(dir / "tree/mnt");
    if (::mount("none", (dir / "tree/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting needs root";
    // Written after the mount, so it lies on the tmpfs and not in the folder underneath it.
    test::write_file(dir / "tree/mnt/on-other-fs", "other");
    auto out = delete_paths_job({dir / "tree"});
    // Looked up before unmounting, which takes the file out of the tree. The checks that follow
    // use the saved result, so a failing one cannot leave the mount behind.
    bool still_there = exists_no_follow(dir / "tree/mnt/on-other-fs");
    ::umount2((dir / "tree/mnt").c_str(), MNT_DETACH);
    EXPECT_TRUE(still_there);
    // Only "a" is removed. The mount point stays and is the one failure; "tree", which still holds
    // it, is not recorded a second time.
    EXPECT_EQ(
        json::value_from(out),
        json::value_from(report(1, {{dir / "tree/mnt", "Invalid cross-device link (os error 18)", false}})));
}

TEST(DeletePermanent, CommandGuardsAndAnswer) {
    test::Harness h;
    register_item_commands(h.table);
    TempDir dir;
    test::write_file(dir / "keep", "keep");
    // The s suffix keeps all seven characters, including the NUL. As a plain C string this would
    // end at "keep" and name the existing file.
    const std::string nul = dir / "keep\0/x"s;
    struct Case {
        std::vector<std::string> paths;
        std::string expected;
    };
    // Most rows pair a deletable file with a path that must be refused. Since "keep" has to
    // survive each row, the paths must all be checked before the first deletion. The second row
    // shows the order of the checks: a remote path is reported ahead of the whole drive that
    // precedes it.
    const Case cases[] = {
        {{dir / "keep", "qv://conn/x"}, "That operation is local-only for now"},
        {{"/", "qv://conn/x"}, "That operation is local-only for now"},
        {{dir / "keep", "/"}, "/ is a whole drive"},
        {{dir / "keep", "//"}, "// is a whole drive"},
        {{dir / "keep", ""}, " is a whole drive"},
        {{dir / "keep", "drives://"}, "drives:// is a whole drive"},
        {{dir / "keep", "/proc"}, "/proc is a whole drive"},
        {{dir / "keep", "relative/x"}, "relative/x is a whole drive"},
        {{dir / "keep", nul}, nul + ": Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        json::array paths;
        for (const auto& p : c.paths)
            paths.emplace_back(json::string(p));
        auto outcome = h.call("delete_permanent", json::object{{"paths", paths}});
        ASSERT_TRUE(outcome.answer);
        EXPECT_EQ(outcome.answer->kind, Answer::Kind::Failure);
        EXPECT_EQ(outcome.answer->text, c.expected);
        EXPECT_TRUE(exists_no_follow(dir / "keep")) << c.expected;
    }
    // The same file that outlived the refused requests goes when asked for alone. The answer is
    // compared as text, so here the order of the members counts too.
    auto outcome =
        h.call("delete_permanent", json::object{{"paths", json::array{json::string(dir / "keep")}}});
    ASSERT_TRUE(outcome.answer);
    EXPECT_EQ(outcome.answer->text, R"({"removed":1,"failed":0,"placeholders":0,"failures":[]})");
    EXPECT_FALSE(exists_no_follow(dir / "keep"));
}

} // namespace
} // namespace qv::fs
