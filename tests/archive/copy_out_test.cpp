// Copying out of archives through the local transfer engine and planner: members, folders with
// conflicts, names that would leave the destination, cancels and damaged members.
#include "zip_writer.hpp"

#include "../fs/fixture.hpp"
#include "fs/listing.hpp"
#include "fs/read_slice.hpp"
#include "xfer/local_transfer.hpp"
#include "xfer/plan.hpp"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace qv {
namespace {

using test::TempDir;
using test::ZipWriter;
namespace stdfs = std::filesystem;

// Every file below `root`, relative to it, with its content.
std::map<std::string, std::string> files_below(const std::string& root) {
    // A std::map makes the comparison independent of the order in which the directory is walked.
    // Only regular files are recorded, so an empty folder leaves no trace here and needs its own
    // check.
    std::map<std::string, std::string> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[stdfs::relative(entry.path(), root).string()] = test::read_file(entry.path().string());
    return files;
}

// Records what the transfer reports. Both overrides lock the same mutex, while tests read the
// vectors without it, so read them only once run has returned or from inside on_progress. That
// callback runs with the lock held: it may look at currents, but calling progress or done from it
// would lock a non-recursive mutex twice.
class Events final : public xfer::TransferEvents {
  public:
    void progress(const xfer::TransferProgress& event) override {
        std::lock_guard lock(m_mutex);
        // Stored before the callback runs, so currents.back() inside on_progress is the report
        // being handled.
        currents.push_back(event.current);
        if (on_progress)
            on_progress();
    }
    void done(const xfer::TransferDone& event) override {
        std::lock_guard lock(m_mutex);
        ends.push_back(event);
    }

    std::function<void()> on_progress;
    std::vector<std::string> currents;
    std::vector<xfer::TransferDone> ends;

  private:
    std::mutex m_mutex;
};

// Runs one copy job and hands back its final event. Decisions are keyed by the full destination
// path, and a destination without an entry is left to the engine's default. Pass a sink to inspect
// the progress reports or hook into them; otherwise a local one is used and dropped.
xfer::TransferDone run(const std::vector<std::string>& sources, const std::string& dest,
                       std::map<std::string, std::string> decisions = {}, Events* sink = nullptr,
                       std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
    Events own;
    Events& events = sink ? *sink : own;
    xfer::TransferJob job;
    job.id = 7;
    job.op = xfer::Operation::Copy;
    job.sources = sources;
    job.dest_dir = dest;
    for (const auto& [target, decision] : decisions)
        job.decisions.emplace(target, xfer::decision_from_text(decision));
    // With no flag given, the job keeps the one it was built with instead of having it overwritten
    // by null.
    if (cancel)
        job.cancel = cancel;
    // A clock that moves a second per look, so that every report of the copy reaches the events.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    // The lambda holds the time through a shared_ptr, so copies of the lambda still advance one
    // common clock. The first look gives 1 s, the second 2 s.
    xfer::run_local_transfer(job, events, [now] { return *now += std::chrono::seconds(1); });
    // ASSERT_EQ cannot be used in a function that returns a value, so the check goes on after a
    // failure and the next line must cope with an empty list.
    EXPECT_EQ(events.ends.size(), 1u);
    return events.ends.empty() ? xfer::TransferDone{} : events.ends.back();
}

class CopyOut : public ::testing::Test {
  protected:
    // Builds the common archive: docs holds three files, one each stored as deflate, plain and
    // zstd, plus an empty folder.
    void SetUp() override {
        ZipWriter w;
        w.add({.name = "docs/", .data = ""});
        w.add({.name = "docs/readme.txt", .data = "new readme", .method = 8});
        w.add({.name = "docs/sub/b.txt", .data = "new b"});
        w.add({.name = "docs/c.txt", .data = "new c", .method = 93});
        w.add({.name = "docs/empty/", .data = ""});
        // Shares the leading text "docs" with the folder, so a match by plain string prefix
        // instead of whole components would wrongly pick it up.
        w.add({.name = "docs2/x.txt", .data = "not under docs"});
        w.add({.name = "top.txt", .data = "top"});
        test::write_file(zip, w.finish());
        test::make_dir(out);
    }

    // Must stay first: zip and out are initialised from it, and members are initialised in order
    // of declaration.
    TempDir dir;
    std::string zip = dir / "a.zip";
    std::string out = dir / "out";
};

TEST_F(CopyOut, CopiesOneMemberOut) {
    auto plan = xfer::plan_local({zip + "!/docs/readme.txt"}, out);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->total_files, 1u);
    // "new readme" is 10 bytes. The plan counts unpacked sizes, not the deflated size held in the
    // archive.
    EXPECT_EQ(plan->total_bytes, 10u);
    EXPECT_TRUE(plan->conflicts.empty());

    Events events;
    auto done = run({zip + "!/docs/readme.txt"}, out, {}, &events);
    EXPECT_TRUE(done.ok) << done.error.value_or("");
    EXPECT_EQ(files_below(out), (std::map<std::string, std::string>{{"readme.txt", "new readme"}}));
    ASSERT_FALSE(events.currents.empty());
    // A member chosen by itself lands directly in the destination under its last component,
    // without the docs folder.
    EXPECT_EQ(events.currents.front(), out + "/readme.txt");
}

TEST_F(CopyOut, FolderWithConflicts) {
    test::make_dir(out + "/docs");
    test::make_dir(out + "/docs/sub");
    test::write_file(out + "/docs/readme.txt", "old readme");
    test::write_file(out + "/docs/sub/b.txt", "old b");
    test::write_file(out + "/docs/c.txt", "old c");

    auto plan = xfer::plan_local({zip + "!/docs"}, out);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->total_files, 3u);
    // "new readme", "new b" and "new c". Taking docs2/x.txt along by mistake would add 14 bytes
    // and a fourth file.
    EXPECT_EQ(plan->total_bytes, 10u + 5u + 5u);
    std::vector<std::string> dests;
    for (const auto& c : plan->conflicts) {
        dests.push_back(c.dest);
        // ZipWriter leaves the time and date fields zero, and the plan reports such a member with
        // time 0.
        EXPECT_EQ(c.src_mtime_ms, 0u);
        EXPECT_FALSE(c.is_dir);
    }
    // Conflicts come in the order of the archive's members, not sorted: by name, docs/c.txt would
    // be first. The folders docs and docs/sub exist on both sides too, yet they are merged and not
    // listed.
    EXPECT_EQ(dests, (std::vector<std::string>{out + "/docs/readme.txt", out + "/docs/sub/b.txt",
                                               out + "/docs/c.txt"}));
    EXPECT_EQ(plan->conflicts[0].name, "readme.txt");
    EXPECT_EQ(plan->conflicts[0].src_size, 10u);
    EXPECT_EQ(plan->conflicts[0].dest_size, 10u);

    // c.txt has no decision: replaced.
    auto done = run({zip + "!/docs"}, out, {{dests[0], "skip"}, {dests[1], "keep_both"}});
    EXPECT_TRUE(done.ok) << done.error.value_or("");
    // Only readme.txt counts as skipped. The keep_both file is written under another name, so it
    // is a copy like the rest.
    EXPECT_EQ(done.skipped, 1u);
    // The number goes before the extension, and the old b.txt stays untouched beside the new one.
    EXPECT_EQ(files_below(out), (std::map<std::string, std::string>{{"docs/readme.txt", "old readme"},
                                                                    {"docs/sub/b.txt", "old b"},
                                                                    {"docs/sub/b (2).txt", "new b"},
                                                                    {"docs/c.txt", "new c"}}));
    EXPECT_TRUE(stdfs::is_directory(out + "/docs/empty")); // stored empty folders are made
}

TEST_F(CopyOut, ANameHeldTwiceKeepsBothCopies) {
    ZipWriter w;
    w.add({.name = "pair/x.txt", .data = "first"});
    w.add({.name = "pair\\x.txt", .data = "second"}); // the same name once "\\" reads as "/"
    w.add({.name = "pair/x.txt", .data = "third"});
    test::write_file(dir / "twice.zip", w.finish());

    // A later member never replaces what an earlier one wrote, even with no other source in the job.
    auto done = run({dir / "twice.zip!pair"}, out);
    EXPECT_TRUE(done.ok) << done.error.value_or("");
    // Clashing members are renamed, not skipped, so all three contents must turn up below.
    EXPECT_EQ(done.skipped, 0u);
    EXPECT_EQ(files_below(out),
              (std::map<std::string, std::string>{
                  {"pair/x.txt", "first"}, {"pair/x (2).txt", "second"}, {"pair/x (3).txt", "third"}}));
}

TEST_F(CopyOut, NamesThatWouldLeaveTheDestinationWriteNothing) {
    ZipWriter w;
    // From out/docs, two steps up lead to the test's own folder, so this name would hit the
    // evil.txt written there further down. The backslash name below climbs the same way.
    w.add({.name = "docs/../../evil.txt", .data = "evil"});
    w.add({.name = "docs//abs.txt", .data = "abs"}); // the empty component goes: docs/abs.txt
    w.add({.name = "docs/C:/drive.txt", .data = "drive"});
    w.add({.name = "docs\\..\\..\\back.txt", .data = "back"});
    w.add({.name = "docs/ok.txt", .data = "ok"});
    w.add({.name = "x/../inner.txt", .data = "dots in the chosen path"});
    test::write_file(dir / "slip.zip", w.finish());
    test::write_file(dir / "evil.txt", "original");
    // Taken over the whole temporary folder, not just out, once the archives and evil.txt exist.
    // Any stray file or changed content then shows up in the comparison at the end.
    auto before = files_below(dir.path());

    auto plan = xfer::plan_local({dir / "slip.zip!/docs"}, out);
    ASSERT_TRUE(plan) << plan.error().message();
    // The plan counts the three names that the copy will refuse as well: evil, abs, drive, back
    // and ok make five.
    EXPECT_EQ(plan->total_files, 5u);
    EXPECT_TRUE(plan->conflicts.empty()); // dir/evil.txt is outside: never offered for overwriting

    auto done = run({dir / "slip.zip!/docs"}, out);
    EXPECT_TRUE(done.ok) << done.error.value_or("");
    // The two climbing names and the drive name are skipped without failing the job; ok.txt and
    // abs.txt are copied.
    EXPECT_EQ(done.skipped, 3u);
    // Here the dots are in the path chosen by the caller, which matches x/../inner.txt. That
    // member is skipped too.
    done = run({dir / "slip.zip!/x/.."}, out);
    EXPECT_TRUE(done.ok) << done.error.value_or("");
    EXPECT_EQ(done.skipped, 1u);

    auto after = files_below(dir.path());
    // erase returns how many entries it removed, so this checks that the file exists and takes it
    // out. After both erasures nothing may differ from the earlier snapshot.
    EXPECT_EQ(after.erase("out/docs/ok.txt"), 1u);
    EXPECT_EQ(after.erase("out/docs/abs.txt"), 1u);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(stdfs::exists("/C:"));
}

// Names with "." or empty components, or a leading "/": the listing, a read and a copy-out all see
// one and the same member path.
TEST_F(CopyOut, DotAndEmptyComponentsNameOneMember) {
    ZipWriter w;
    w.add({.name = "dir/./x.txt", .data = "x"});
    w.add({.name = "./top.txt", .data = "top"});
    w.add({.name = "/abs/y.txt", .data = "y"});
    // Nothing remains of this name once the "." is dropped, so it must not add an entry to the
    // listing.
    w.add({.name = "./", .data = ""});
    w.add({.name = "dir\\.\\z.txt", .data = "z"});
    test::write_file(dir / "dots.zip", w.finish());

    auto top = fs::list_dir(dir / "dots.zip!");
    ASSERT_TRUE(top) << top.error().message();
    std::vector<std::string> names;
    for (const auto& entry : top->entries)
        names.push_back(entry.name + (entry.is_dir ? "/" : ""));
    // No member records abs or dir as a folder; both follow from the files below them. The two
    // spellings of dir, with "/" and with "\\", give one entry.
    EXPECT_EQ(names, (std::vector<std::string>{"abs/", "dir/", "top.txt"}));

    // Paths are relative to the temporary folder. The member must be the file that sorts first in
    // copied, because its content is compared with copied.begin(): for dir that is x.txt, before
    // z.txt.
    struct Case {
        std::string source;
        std::string member; // a file of the source, read as the preview reads it
        std::map<std::string, std::string> copied;
    };
    const Case cases[] = {
        {"dots.zip!/dir", "dots.zip!/dir/x.txt", {{"dir/x.txt", "x"}, {"dir/z.txt", "z"}}},
        {"dots.zip!/dir/./x.txt", "dots.zip!/dir/./x.txt", {{"x.txt", "x"}}},
        {"dots.zip!/top.txt", "dots.zip!/./top.txt", {{"top.txt", "top"}}},
        {"dots.zip!/abs", "dots.zip!/abs/y.txt", {{"abs/y.txt", "y"}}},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty destination, as files of an earlier case would appear in
        // files_below.
        stdfs::remove_all(out);
        test::make_dir(out);
        auto slice = fs::read_slice(dir / c.member, 0, 10);
        ASSERT_TRUE(slice) << c.member << ": " << slice.error().message();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(slice->data()), slice->size()),
                  c.copied.begin()->second) << c.member;
        auto done = run({dir / c.source}, out);
        EXPECT_TRUE(done.ok) << c.source << ": " << done.error.value_or("");
        EXPECT_EQ(done.skipped, 0u) << c.source;
        EXPECT_EQ(files_below(out), c.copied) << c.source;
    }
}

TEST_F(CopyOut, FailuresLeaveNoPartialFile) {
    ZipWriter w;
    w.add({.name = "first.txt", .data = "fine"});
    // The data is 3 MiB and deflates correctly; only the recorded checksum is wrong. A mismatch
    // can be known only after the whole member is unpacked, when its output has already been
    // produced.
    w.add({.name = "bad.txt", .data = std::string(3 << 20, 'q'), .method = 8, .crc = 99});
    test::write_file(dir / "bad.zip", w.finish());

    auto done = run({dir / "bad.zip!first.txt", dir / "bad.zip!bad.txt"}, out);
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.error, "invalid Zip archive: Invalid checksum");
    // The member before stays; nothing of the damaged one, not even its temporary file.
    EXPECT_EQ(files_below(out), (std::map<std::string, std::string>{{"first.txt", "fine"}}));

    // Sources that fail as a whole. run still expects exactly one final event for each of them.
    struct Case {
        std::string source, error;
    };
    const Case cases[] = {
        {zip + "!", "Select items inside the archive"},
        {dir / "none.zip!x", dir / "none.zip: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run({c.source}, out).error, c.error) << c.source;

    // Differs from the stored docs only in case, so member lookup is case-sensitive. Planning
    // reports a missing path as an error, unlike the copy below.
    EXPECT_EQ(xfer::plan_local({zip + "!/Docs"}, out).error().message(), "Not found in archive: Docs");
    // Copying a path that matches nothing writes nothing and succeeds.
    EXPECT_TRUE(run({zip + "!/nothing"}, out).ok);
    // Still just first.txt from the first job: none of the later runs added a file.
    EXPECT_EQ(files_below(out).size(), 1u);
}

TEST_F(CopyOut, CancelRemovesThePartialMember) {
    ZipWriter w;
    w.add({.name = "small.txt", .data = "small"});
    w.add({.name = "large.bin", .data = std::string(5 << 20, 'L'), .method = 8});
    test::write_file(dir / "big.zip", w.finish());

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Events events;
    // Sets the flag at the first report that names large.bin, when small.txt is already complete.
    // Reading currents here is fine because progress holds the lock and has just added an entry.
    events.on_progress = [&] {
        if (events.currents.back().ends_with("large.bin"))
            cancel->store(true);
    };
    auto done = run({dir / "big.zip!small.txt", dir / "big.zip!large.bin"}, out, {}, &events, cancel);
    EXPECT_TRUE(done.cancelled);
    EXPECT_FALSE(done.ok);
    // Only names are compared, so a failure does not print megabytes of content.
    std::vector<std::string> names;
    for (const auto& [name, content] : files_below(out))
        names.push_back(name);
    EXPECT_EQ(names, std::vector<std::string>{"small.txt"}); // no partial large.bin, no temporary file
}

} // namespace
} // namespace qv
