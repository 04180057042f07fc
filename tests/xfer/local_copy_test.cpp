// free_name and the local copy routines on real temporary trees.
#include "xfer/detail.hpp"
#include "xfer/local_copy.hpp"
#include "xfer/local_transfer.hpp"

#include "../fs/fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace qv::xfer {
namespace {

using test::TempDir;

// A file that cannot be opened reads as an empty string, not as an error, so a comparison with
// non-empty text also catches a missing file, while a comparison with an empty string would not.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Looks at the name itself through lstat, so a dangling link counts as existing where a check that
// follows links would report nothing there. Any lstat failure answers false, not just a missing
// name.
bool exists_no_follow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// For tests that judge a copy by its result and counters and have no use for the progress calls.
const Progress kQuiet = [](TransferContext&, const std::string&) {};

// Each row gives a name, the siblings already on disk and the path free_name must answer.
// Numbering starts at 2 and goes up past the names that are taken: with "report (2).txt" and
// "report (3).txt" present the answer is "report (4).txt". The number goes before the last dot,
// which is why "archive.tar.gz" becomes "archive.tar (2).gz".
TEST(FreeName, StemAndExtensionRules) {
    struct Case {
        const char* name;
        std::vector<const char*> present; // siblings that already exist
        const char* expected;
    };
    const Case cases[] = {
        {"report.txt", {}, "report (2).txt"},
        {"report.txt", {"report (2).txt"}, "report (3).txt"},
        {"report.txt", {"report (2).txt", "report (3).txt"}, "report (4).txt"},
        {"archive.tar.gz", {}, "archive.tar (2).gz"},
        {"README", {}, "README (2)"},
        {".profile", {}, ".profile (2)"},       // a leading dot alone is all stem
        {".config.bak", {}, ".config (2).bak"}, // a dot after the first one splits
        {"notes.", {}, "notes (2)."},           // an empty extension is still an extension
        {"Photos/", {}, "Photos (2)"},          // a trailing separator names the folder itself
        {"Photos", {"Photos (2)"}, "Photos (3)"},
    };
    for (const auto& c : cases) {
        // A new folder for each row, since siblings left from an earlier row would push the
        // expected number up.
        TempDir fresh;
        for (const char* sibling : c.present)
            test::write_file(fresh / sibling, "x");
        // The name asked about is not created itself, yet the answer still carries a number:
        // free_name offers an alternative to the name without first testing whether that name is
        // taken.
        EXPECT_EQ(free_name(fresh / c.name), fresh / c.expected) << c.name;
    }
}

// The sibling in the way is a folder although its name looks like a file's. Any item holding the
// name has to count, so the number moves on from 2 to 3.
TEST(FreeName, ExistingFolderCountsAsTaken) {
    TempDir dir;
    test::make_dir(dir / "a (2).txt");
    EXPECT_EQ(free_name(dir / "a.txt"), dir / "a (3).txt");
}

TEST(CopyTreeLocal, CopiesTreeWithCountersAndLinksAsFiles) {
    TempDir dir;
    test::make_dir(dir / "src");
    test::make_dir(dir / "src/sub");
    test::make_dir(dir / "src/empty");
    test::write_file(dir / "src/a.txt", "alpha");
    // Five bytes over 3 MiB, so the last chunk is a partial one and the copy must handle a
    // remainder as well as full chunks.
    test::write_file(dir / "src/sub/b.bin", std::string(3 * 1024 * 1024 + 5, 'b'));
    test::write_file(dir / "outside.txt", "outside content");
    test::make_link(dir / "outside.txt", dir / "src/link.txt");
    ::chmod((dir / "src/a.txt").c_str(), 0750);

    TransferContext context;
    std::vector<std::string> reported;
    // Keeps the target path passed with each progress call, so that the calls for one file can be
    // counted after the copy.
    Progress progress = [&](TransferContext&, const std::string& target) { reported.push_back(target); };
    ASSERT_TRUE(copy_tree_local(dir / "src", dir / "dst", context, progress));

    EXPECT_EQ(read_file(dir / "dst/a.txt"), "alpha");
    EXPECT_EQ(read_file(dir / "dst/sub/b.bin").size(), 3u * 1024 * 1024 + 5);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "dst/empty"));
    // The link became a file holding its target's bytes.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "dst/link.txt"));
    EXPECT_EQ(read_file(dir / "dst/link.txt"), "outside content");
    // The source was given mode 0750; the owner's execute bit on the copy shows that the mode came
    // along with the content.
    EXPECT_EQ(std::filesystem::status(dir / "dst/a.txt").permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);

    // Three files count: a.txt, sub/b.bin and the link that is copied as a file. The folders src,
    // sub and empty add nothing.
    EXPECT_EQ(context.done_files, 3u);
    // By file: 5 bytes of "alpha", 3145733 of b.bin and 15 of "outside content", 3145753 in total.
    // The link adds the size of what it points to, not the length of its own path text.
    EXPECT_EQ(context.done_bytes, 5u + 3 * 1024 * 1024 + 5 + 15);
    EXPECT_EQ(context.skipped, 0u);
    // The big file reports once per 1 MiB chunk plus its end.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), dir / "dst/sub/b.bin"), 5);
}

// The sources here are ones that the copy must turn down before it makes anything at the target.
// The full message is compared, so the path at its front must be the one the caller passed, even
// where a link leads elsewhere.
TEST(CopyTreeLocal, SaysWhyEachItemCannotBeCopied) {
    TempDir dir;
    test::make_dir(dir / "folder");
    test::make_link(dir / "folder", dir / "folder-link");
    test::make_link(dir / "missing", dir / "dangling");
    test::make_fifo(dir / "pipe");
    struct Case {
        std::string source;
        std::string expected;
    };
    const Case cases[] = {
        {dir / "nothing", dir / "nothing: No such file or directory (os error 2)"},
        {dir / "dangling", dir / "dangling: No such file or directory (os error 2)"},
        {dir / "folder-link", dir / "folder-link: Is a directory (os error 21)"},
        // Never opened: reading a pipe with no writer would wait forever.
        {dir / "pipe", dir / "pipe is a special file (a pipe, socket or device) and is not copied"},
        {"/dev/zero", "/dev/zero is a special file (a pipe, socket or device) and is not copied"},
    };
    for (const auto& c : cases) {
        TransferContext context;
        auto copied = copy_tree_local(c.source, dir / "out", context, kQuiet);
        ASSERT_FALSE(copied) << c.source;
        EXPECT_EQ(copied.error().message(), c.expected);
        // The rows share one target name, so anything left by one row would also change the
        // conditions of the next.
        EXPECT_FALSE(exists_no_follow(dir / "out")) << c.source;
    }
}

TEST(CopyTreeLocal, CancelledBeforeStartTouchesNothing) {
    TempDir dir;
    test::write_file(dir / "a.txt", "a");
    TransferContext context;
    // The flag is reached through a pointer in the context and is set before the call, so the copy
    // has to look at it before creating the target.
    context.cancel->store(true);
    auto copied = copy_tree_local(dir / "a.txt", dir / "b.txt", context, kQuiet);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), "cancelled");
    EXPECT_FALSE(exists_no_follow(dir / "b.txt"));
    EXPECT_EQ(context.done_files, 0u);
}

TEST(CopyTreeLocal, CancelDuringCopyRemovesTheCutFile) {
    TempDir dir;
    test::write_file(dir / "big.bin", std::string(3 * 1024 * 1024, 'x'));
    TransferContext context;
    // Sets the flag from inside the copy, at its first progress report. The source spans three 1
    // MiB chunks, so data is still to be copied when the flag goes up, and the copy has to notice
    // it midway and leave no partial target.
    Progress cancel_at_first_chunk = [](TransferContext& c, const std::string&) { c.cancel->store(true); };
    auto copied = copy_tree_local(dir / "big.bin", dir / "copy.bin", context, cancel_at_first_chunk);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), "cancelled");
    EXPECT_FALSE(exists_no_follow(dir / "copy.bin"));
    EXPECT_EQ(read_file(dir / "big.bin").size(), 3u * 1024 * 1024);
}

// Runs one file onto an existing target under each recorded decision. No decision and an unknown
// word both end in replacement, just like "overwrite"; "skip" and "keep_both" leave the old
// content alone.
TEST(CopyTreeLocal, DecisionsForExistingTargets) {
    struct Case {
        const char* decision; // nullptr: none recorded
        const char* expected_target_content;
        const char* expected_kept_both; // the free name written, or nullptr
        std::uint64_t skipped;
    };
    const Case cases[] = {
        {nullptr, "new", nullptr, 0}, {"overwrite", "new", nullptr, 0},     {"whatever", "new", nullptr, 0},
        {"skip", "old", nullptr, 1},  {"keep_both", "old", "t (2).txt", 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        test::write_file(dir / "s.txt", "new");
        test::write_file(dir / "t.txt", "old");
        TransferContext context;
        // Decisions are looked up by the full path of the target, not by its bare name or by the
        // source. The row with nullptr leaves the map empty to test the default.
        if (c.decision)
            context.decisions[dir / "t.txt"] = decision_from_text(c.decision);
        ASSERT_TRUE(copy_tree_local(dir / "s.txt", dir / "t.txt", context, kQuiet)) << c.decision;
        EXPECT_EQ(read_file(dir / "t.txt"), c.expected_target_content) << (c.decision ? c.decision : "none");
        if (c.expected_kept_both) {
            EXPECT_EQ(read_file(dir / c.expected_kept_both), "new");
        }
        EXPECT_EQ(context.skipped, c.skipped);
        // A skipped file still counts as done, with its 3 bytes, so the counters can reach the
        // planned totals when files are skipped. The skipped counter comes on top of done_files,
        // not in place of it.
        EXPECT_EQ(context.done_files, 1u);
        EXPECT_EQ(context.done_bytes, 3u);
    }
}

TEST(CopyTreeLocal, NeverLosesTheSourceOrAFolder) {
    TempDir dir;
    test::write_file(dir / "s.txt", "source");
    test::make_dir(dir / "folder");
    test::write_file(dir / "folder/inside", "kept");
    // A link to the test folder itself, so alias/s.txt and s.txt are two path texts for one file.
    // Comparing the texts could not reveal that.
    test::make_link(dir.path(), dir / "alias");
    TransferContext context;

    // No decision is recorded, which replaces an existing file elsewhere in these tests. A folder
    // at the target is refused even so, and its content has to survive.
    auto onto_folder = copy_tree_local(dir / "s.txt", dir / "folder", context, kQuiet);
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().message(), dir / "folder: refusing to replace a folder with a file");
    EXPECT_EQ(read_file(dir / "folder/inside"), "kept");

    // The same file through another path text: overwriting would delete the source first.
    auto onto_itself = copy_tree_local(dir / "s.txt", dir / "alias/s.txt", context, kQuiet);
    ASSERT_FALSE(onto_itself);
    EXPECT_EQ(onto_itself.error().message(), dir / "alias/s.txt is the source itself");
    EXPECT_EQ(read_file(dir / "s.txt"), "source");
}

TEST(CopyTreeLocal, CreateOnlyNeverTouchesWhatIsThere) {
    TempDir dir;
    test::write_file(dir / "s.txt", "source");
    test::write_file(dir / "taken.txt", "existing");
    test::make_dir(dir / "src");
    test::write_file(dir / "src/f", "f");
    test::make_dir(dir / "taken");
    test::write_file(dir / "taken/f", "existing f");
    // The link's target does not exist. A plain create that followed the link would make
    // "elsewhere", which the last check of this test looks for.
    test::make_link(dir / "elsewhere", dir / "planted");

    struct Case {
        std::string source, target;
    };
    const Case cases[] = {
        {dir / "s.txt", dir / "taken.txt"}, // a file that appeared after the free name was chosen
        {dir / "src", dir / "taken"},       // a folder: not merged into
        {dir / "s.txt", dir / "planted"},   // a link: not written through
    };
    for (const auto& c : cases) {
        TransferContext context;
        // In this mode a taken name is an error, with no merging, replacing or numbering, whether
        // a file, a folder or a dangling link holds it.
        context.targets = Targets::CreateOnly;
        auto copied = copy_tree_local(c.source, c.target, context, kQuiet);
        ASSERT_FALSE(copied) << c.target;
        EXPECT_EQ(copied.error().message(), c.target + ": File exists (os error 17)");
    }
    EXPECT_EQ(read_file(dir / "taken.txt"), "existing");
    EXPECT_EQ(read_file(dir / "taken/f"), "existing f");
    EXPECT_FALSE(exists_no_follow(dir / "elsewhere"));
}

} // namespace
} // namespace qv::xfer

namespace qv::xfer {
namespace {

// Tests the choice as a plain function of its three inputs, without touching the disk. Under
// Targets::Decide the rows cover the nine pairs of decision and state; under Targets::CreateOnly
// two rows stand for the rule that neither input matters.
TEST(DecisionCore, WhatBecomesOfOneFile) {
    using detail::Choice;
    using detail::TargetState;
    struct Case {
        Targets targets;
        Decision decision;
        TargetState state;
        Choice expected;
    };
    const Case cases[] = {
        // Duplicates never touch anything, whatever was decided or found.
        {Targets::CreateOnly, Decision::Overwrite, TargetState::Present, Choice::CreateOnly},
        {Targets::CreateOnly, Decision::Skip, TargetState::Missing, Choice::CreateOnly},
        // Nothing there: written, but a skip or keep decision still protects what appears meanwhile.
        {Targets::Decide, Decision::Overwrite, TargetState::Missing, Choice::Replace},
        {Targets::Decide, Decision::Skip, TargetState::Missing, Choice::KeepIfTaken},
        {Targets::Decide, Decision::KeepBoth, TargetState::Missing, Choice::KeepIfTaken},
        // Something the user saw: the decision rules.
        {Targets::Decide, Decision::Overwrite, TargetState::Present, Choice::Replace},
        {Targets::Decide, Decision::Skip, TargetState::Present, Choice::Skip},
        {Targets::Decide, Decision::KeepBoth, TargetState::Present, Choice::Numbered},
        // What this job wrote itself is never overwritten nor skipped over.
        {Targets::Decide, Decision::Overwrite, TargetState::WrittenByJob, Choice::Numbered},
        {Targets::Decide, Decision::Skip, TargetState::WrittenByJob, Choice::Numbered},
        {Targets::Decide, Decision::KeepBoth, TargetState::WrittenByJob, Choice::Numbered},
    };
    for (const auto& c : cases) {
        // The enum values are printed as numbers in the order targets, decision, state, which
        // identifies the failing row.
        EXPECT_EQ(detail::choose(c.targets, c.decision, c.state), c.expected)
            << static_cast<int>(c.targets) << " " << static_cast<int>(c.decision) << " " << static_cast<int>(c.state);
    }
}

// A source that changes length while it is copied fails that file; nothing takes the target's name.
TEST(LocalCopy, ASourceThatChangesLengthMidCopyFailsTheFile) {
    struct Case {
        const char* what;
        off_t new_length;
    };
    // Both lengths differ from the 3 MiB the copy starts with: 10 bytes puts the end before data
    // already reported, and 5 MiB adds bytes past the expected end.
    const Case cases[] = {{"cut short", 10}, {"grown", 5 * 1024 * 1024}};
    for (const auto& c : cases) {
        TempDir dir;
        test::write_file(dir / "big.bin", std::string(3 * 1024 * 1024, 'x'));
        TransferContext context;
        bool changed = false;
        Progress change_once = [&](TransferContext&, const std::string&) {
            // std::exchange returns the old value, so the length changes at the first report and
            // later reports leave the file alone. truncate both shortens and extends, which lets
            // one call serve both rows. A failed ASSERT here leaves the callback, not the test.
            if (!std::exchange(changed, true)) {
                ASSERT_EQ(::truncate((dir / "big.bin").c_str(), c.new_length), 0);
            }
        };
        auto copied = copy_tree_local(dir / "big.bin", dir / "copy.bin", context, change_once);
        ASSERT_FALSE(copied) << c.what;
        // The message names the source, because that is the file that changed, and not the target.
        EXPECT_EQ(copied.error().message(), dir / "big.bin: the file changed while it was copied") << c.what;
        EXPECT_FALSE(exists_no_follow(dir / "copy.bin")) << c.what;
    }
}

// A thread of the test swaps a source folder for a link to another folder and back, over and over,
// while a copy and a move run: whatever they do, nothing is ever taken from the link's target.
TEST(LocalCopy, AFolderSwappedForALinkMidJobLeadsNowhere) {
    constexpr int kFiles = 3000;
    enum class Op { Copy, Move };
    for (Op op : {Op::Copy, Op::Move}) {
        TempDir dir;
        test::make_dir(dir / "src");
        test::make_dir(dir / "src/sub");
        test::make_dir(dir / "secret");
        // Both folders hold the same names, so a job that followed the link would find the entries
        // it expects and carry on unnoticed. The differing content is what gives it away.
        for (int i = 0; i < kFiles; ++i) {
            test::write_file(dir / "src/sub/f" + std::to_string(i), "ok");
            test::write_file(dir / "secret/f" + std::to_string(i), "SECRET");
        }
        // The move merges into an existing folder, so it goes entry by entry rather than by one rename.
        test::make_dir(dir / "dst");
        test::make_dir(dir / "dst/src");
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        // The thread uses dir, stop and swaps by reference, so it must be joined before they go
        // out of scope. An ASSERT between here and the join would return early and destroy a
        // joinable thread, which ends the process.
        std::thread swapper([&] {
            const std::string sub = dir / "src/sub", real = dir / "src/sub.real", secret = dir / "secret";
            while (!stop.load()) {
                // Fails when the folder is not under its name, for instance once a move has taken
                // it away; the loop then tries again until it is told to stop.
                if (::rename(sub.c_str(), real.c_str()) != 0)
                    continue;
                (void)::symlink(secret.c_str(), sub.c_str());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                (void)::unlink(sub.c_str());
                (void)::rename(real.c_str(), sub.c_str());
                // Counted after the link has been in place and the attempt to bring the folder
                // back is over, so one count stands for one full round.
                swaps.fetch_add(1);
            }
        });
        // Holds the job back until one round is complete. Without this wait a quick job could
        // finish before the thread had swapped anything, and the test would pass without trying
        // the case.
        while (swaps.load() == 0)
            std::this_thread::yield();
        TransferContext context;
        auto outcome = op == Op::Copy ? copy_tree_local(dir / "src", dir / "dst/src", context, kQuiet)
                                      : move_tree_local(dir / "src", dir / "dst/src", context, kQuiet);
        // The swapping ends before the checks, so the folders hold still while they are listed.
        // The flag is read at the top of a round, so a round under way runs to its end first.
        stop.store(true);
        swapper.join();
        (void)outcome; // either outcome is fine; what matters is what was taken
        EXPECT_GT(swaps.load(), 0);
        // Counts the files still in the secret folder with their content intact. A move that went
        // through the link would take files away, and a write through it would change them; either
        // brings the count below 3000.
        int secret_left = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "secret"))
            secret_left += read_file(entry.path()) == "SECRET";
        EXPECT_EQ(secret_left, kFiles) << (op == Op::Copy ? "copy" : "move");
        // The other half of the check: files may be missing here, since the job may have failed
        // partway, but none may hold the secret content. The iterator does not descend through
        // links to folders, so it reads what was really written below dst.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "dst")) {
            if (entry.is_regular_file()) {
                EXPECT_NE(read_file(entry.path()), "SECRET") << entry.path();
            }
        }
    }
}

} // namespace
} // namespace qv::xfer
