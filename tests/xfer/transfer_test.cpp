// The local transfer engine and planner on real temporary trees: decisions, progress, cancelling, and
// the guards that keep a copy or move from losing anything.
#include "transfer_fixture.hpp"
#include "xfer/local_transfer.hpp"
#include "xfer/plan.hpp"

namespace qv::xfer {
namespace {

using namespace std::chrono_literals;
using test::present;
using test::read_file;
using test::TempDir;
using test::tree_of;

using Names = std::set<std::string>;

// Runs one job to its end on this thread with a standing clock.
struct TestJob {
    // Holds every report of the run. References returned by go() point into its list of done
    // events, so they stay valid as long as this TestJob lives and go() isn't called again.
    test::RecordingTransferEvents events;
    // Nothing moves this clock during a run unless a test does so, which means the throttle lets
    // one progress report through at most: the first one.
    test::StandingClock clock;
    TransferJob job;

    // The id 7 and the totals 11 and 12 are fixed and unrelated to the sources. Reports that show
    // them prove that the engine passes on what the job says rather than numbers it counted
    // itself. An op or decision is given as text and converted here, so a test can also pass a
    // spelling that matches no known value.
    TestJob(std::string op, std::vector<std::string> sources, std::string dest_dir,
            std::map<std::string, std::string> decisions = {}) {
        job.id = 7;
        job.op = operation_from_text(op);
        job.sources = std::move(sources);
        job.dest_dir = std::move(dest_dir);
        // The key is the full destination path of the file in conflict, not its source and not the
        // bare name. A path missing from the map means that no decision was recorded.
        for (const auto& [target, decision] : decisions)
            job.decisions.emplace(target, decision_from_text(decision));
        job.total_files = 11;
        job.total_bytes = 12;
    }
    // Good for one call per TestJob: a second run would add a second done event and fail the count
    // below. With no done event at all, at(0) throws and ends the test instead of reading past the
    // end.
    const TransferDone& go() {
        run_local_transfer(job, events, clock.clock());
        EXPECT_EQ(events.dones.size(), 1u);
        return events.dones.at(0);
    }
};

// Gives one word or the error text for comparing in a single expectation. The error text wins,
// then "ok", then "cancelled", since a cancelled job carries no error. A "?" would mean a failed
// job that said nothing about why.
std::string error_of(const TransferDone& done) {
    return done.error.value_or(done.ok ? "ok" : done.cancelled ? "cancelled" : "?");
}

TEST(ProgressThrottle, SendsTheFirstThenAtMostEvery80Ms) {
    struct Case {
        std::vector<int> calls_at_ms;
        std::vector<int> sent_at_ms;
    };
    // The gap is counted from the last report sent, not from the last call. In the first row 79 is
    // refused, 80 goes out, and 159 is refused because it is 79 ms after 80; 160 passes. The last
    // row shows that the count starts at the first call, wherever it falls: 84 is 79 ms after 5,
    // and 85 is 80 ms after it.
    const Case cases[] = {
        {{0, 79, 80, 159, 160, 300}, {0, 80, 160, 300}},
        {{0, 0, 0}, {0}},
        {{5, 84, 85}, {5, 85}},
    };
    for (const auto& c : cases) {
        test::RecordingTransferEvents events;
        test::StandingClock clock;
        // Copies the time itself, not the shared pointer, so it keeps its value while the loop
        // below moves the clock.
        auto start = *clock.now;
        // The arguments 3, 10 and 20 come back as the id, total_files and total_bytes of each
        // report, as the JSON further down shows.
        ProgressThrottle throttle(3, 10, 20, events, clock.clock(), kLocalProgressInterval);
        TransferContext context;
        std::vector<int> sent;
        for (int at : c.calls_at_ms) {
            *clock.now = start + std::chrono::milliseconds(at);
            // emit_progress is not asked whether it sent anything. A grown list of recorded events
            // is the sign that this call got through.
            std::size_t before = events.progresses.size();
            context.done_files = static_cast<std::uint64_t>(at);
            throttle.emit_progress(context, "/t/" + std::to_string(at));
            if (events.progresses.size() > before)
                sent.push_back(at);
        }
        EXPECT_EQ(sent, c.sent_at_ms) << c.calls_at_ms.size() << " calls";
    }
    // A second round with a fresh throttle, now below the millisecond and with a path that is not
    // valid UTF-8.
    test::RecordingTransferEvents events;
    test::StandingClock clock;
    ProgressThrottle throttle(3, 10, 20, events, clock.clock(), kLocalProgressInterval);
    TransferContext context;
    context.done_files = 1;
    context.done_bytes = 2;
    throttle.emit_progress(context, "/t/first");
    // Whole milliseconds count: 79.999 ms is still too soon.
    *clock.now += 79ms + 999us;
    // This call must leave no trace: neither an event nor a new starting point for the interval.
    // Otherwise the next one, a microsecond later, would be refused too.
    throttle.emit_progress(context, "/t/too-soon");
    *clock.now += 1us;
    // Exactly 80 ms after the first report. The lone byte 0xff can't stand in JSON text, so the
    // report has to show it as U+F7FF.
    throttle.emit_progress(context, std::string("/t/bad-\xff"));
    ASSERT_EQ(events.progresses.size(), 2u);
    // The expected text is joined from three literals because a raw string would keep the escape
    // for U+F7FF as plain characters.
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(events.progresses[1])),
              R"({"id":3,"done_files":1,"done_bytes":2,"total_files":10,"total_bytes":20,"current":"/t/bad-)"
              "\uF7FF"
              R"("})");
}

// The skipped count is handed through unchanged in each outcome, failure and cancel included. The
// error member is null unless the job failed.
TEST(DoneEvent, OkCancelledOrFailed) {
    struct Case {
        Result<void> outcome;
        std::string json;
    } cases[] = {
        {{}, R"({"id":4,"ok":true,"cancelled":false,"error":null,"skipped":2})"},
        {fail(Error::cancelled()), R"({"id":4,"ok":false,"cancelled":true,"error":null,"skipped":2})"},
        // The kind decides, never the text: a failure that merely reads "cancelled" is a failure.
        {fail("cancelled"), R"({"id":4,"ok":false,"cancelled":false,"error":"cancelled","skipped":2})"},
        {fail("/x: Permission denied (os error 13)"),
         R"x({"id":4,"ok":false,"cancelled":false,"error":"/x: Permission denied (os error 13)","skipped":2})x"},
        {fail("Cancelled"), R"({"id":4,"ok":false,"cancelled":false,"error":"Cancelled","skipped":2})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boost::json::serialize(boost::json::value_from(done_event(4, c.outcome, 2))), c.json);
}

// src/ holds a file, a folder tree, an empty folder and a link; dest/ holds what some of them meet.
struct PlanTree {
    // The sizes and times set up below are what the plan tests expect as numbers, so changing a
    // content or a time here means changing those expectations too.
    TempDir dir;
    PlanTree() {
        test::make_dir(dir / "src");
        // Five bytes. Together with the three of docs/x.txt and the four of docs/sub/y.txt this
        // gives the totals 5, 7 and 12 in the cases below.
        test::write_file(dir / "src/a.txt", "alpha");
        test::make_dir(dir / "src/docs");
        test::write_file(dir / "src/docs/x.txt", "xxx");
        test::make_dir(dir / "src/docs/sub");
        test::write_file(dir / "src/docs/sub/y.txt", "yyyy");
        test::make_dir(dir / "src/empty");
        // The link's text is seven characters long while its target holds five bytes, so a plan
        // that followed the link would show 5 instead of 7.
        test::make_link("./a.txt", dir / "src/link");
        test::make_dir(dir / "dest");
        test::write_file(dir / "dest/a.txt", "old");
        // Set after the file is written, since writing would change the time again. The
        // 250,000,000 ns have to show up as 250 ms.
        test::set_mtime(dir / "dest/a.txt", 1'600'000'000, 250'000'000);
        // One nanosecond short of the next second: cut to milliseconds this gives 999, while
        // rounding would give the next full second.
        test::set_mtime(dir / "src/a.txt", 1'700'000'000, 999'999'999);
        test::make_dir(dir / "dest/docs");
        test::write_file(dir / "dest/docs/x.txt", "x");
        test::make_dir(dir / "dest/link"); // a folder where a file would go
        // The reverse clash: the source folder "empty" meets a file. The plan does not list it as
        // a conflict, because conflicts are about files being brought in.
        test::write_file(dir / "dest/empty", "a file where a folder would go");
        // Two ways to reach a folder under another name: one to dest itself, one into the middle
        // of src/docs. The refusals below must see through both.
        test::make_link(dir / "dest", dir / "dest-link");
        test::make_link(dir / "src/docs/sub", dir / "sub-link");
    }
};

TEST(PlanLocal, TotalsAndConflicts) {
    PlanTree t;
    std::string dest = t.dir / "dest";
    auto conflict = [&](std::string path, std::string name, std::string numbers) {
        return R"({"dest":")" + (t.dir / path) + R"(","name":")" + name + R"(","is_dir":false,)" + numbers +
               "}";
    };
    // Seconds become milliseconds: 1,700,000,000 s and 999,999,999 ns give 1700000000999, and
    // 1,600,000,000 s and 250,000,000 ns give 1600000000250.
    std::string a_conflict =
        conflict("dest/a.txt", "a.txt",
                 R"("src_size":5,"src_mtime_ms":1700000000999,"dest_size":3,"dest_mtime_ms":1600000000250)");
    // Paths in the table are relative to the temporary folder and are joined to it when the case
    // runs, both for the sources and for the expected conflicts.
    struct Case {
        std::string label;
        std::vector<std::string> sources;
        std::string expected_prefix; // totals, then the conflicts text starts
        std::vector<std::string> conflict_names;
    } cases[] = {
        {"a file meeting a file", {"src/a.txt"}, R"({"total_files":1,"total_bytes":5,)", {"dest/a.txt"}},
        {"a folder merges: only its files conflict",
         {"src/docs"},
         R"({"total_files":2,"total_bytes":7,)",
         {"dest/docs/x.txt"}},
        {"a link counts its own size, not its target's, and meets a folder",
         {"src/link"},
         R"({"total_files":1,"total_bytes":7,)",
         {"dest/link"}},
        {"a folder meeting a file adds no conflict",
         {"src/empty"},
         R"({"total_files":0,"total_bytes":0,)",
         {}},
        {"conflicts in the order of the sources",
         {"src/docs", "src/a.txt"},
         R"({"total_files":3,"total_bytes":12,)",
         {"dest/docs/x.txt", "dest/a.txt"}},
        {"no sources", {}, R"({"total_files":0,"total_bytes":0,)", {}},
    };
    for (const auto& c : cases) {
        auto plan = plan_local(
            [&] {
                std::vector<std::string> paths;
                for (const auto& s : c.sources)
                    paths.push_back(t.dir / s);
                return paths;
            }(),
            dest);
        // Stops before the plan is read, since a refused plan has no value to look into.
        ASSERT_TRUE(plan) << c.label << ": " << plan.error().message();
        std::string text = boost::json::serialize(boost::json::value_from(*plan));
        EXPECT_TRUE(text.starts_with(c.expected_prefix)) << c.label << ": " << text;
        EXPECT_TRUE(text.ends_with(R"(],"remote":false})")) << c.label;
        std::vector<std::string> dests;
        // The order is compared as well as the content: conflicts have to follow the sources, and
        // within a folder the walk.
        for (const auto& found : plan->conflicts) {
            dests.push_back(found.dest);
            EXPECT_FALSE(found.is_dir);
        }
        std::vector<std::string> expected;
        for (const auto& name : c.conflict_names)
            expected.push_back(t.dir / name);
        EXPECT_EQ(dests, expected) << c.label;
    }
    // One plan is compared as a whole text, so that member names, their order and the numbers of a
    // conflict are pinned down once. The loop above looks only at the start, the end and the
    // paths.
    auto plan = plan_local({t.dir / "src/a.txt"}, dest);
    ASSERT_TRUE(plan);
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(*plan)),
              R"({"total_files":1,"total_bytes":5,"conflicts":[)" + a_conflict + R"(],"remote":false})");
}

TEST(PlanLocal, ConflictsComeDepthFirstInListingOrder) {
    TempDir dir;
    // Several entries per folder, each folder's files all conflicting.
    for (const char* folder : {"src", "dest", "src/t", "src/t/p", "src/t/p/q", "src/t/r", "dest/t",
                               "dest/t/p", "dest/t/p/q", "dest/t/r"})
        test::make_dir(dir / folder);
    // Seven files, each present on both sides, so the list of conflicts shows the complete order
    // of the walk.
    for (const char* file : {"t/1", "t/2", "t/p/3", "t/p/4", "t/p/q/5", "t/r/6", "t/r/7"}) {
        test::write_file(dir / "src/" + file, "s");
        test::write_file(dir / "dest/" + file, "d");
    }
    // What depth first means, written with the listing the system gives.
    std::vector<std::string> expected;
    // A std::function rather than auto, because the lambda calls itself by name. The order a
    // folder is listed in is up to the file system, so the expected order is read from the same
    // folders instead of being written down. This works as long as nothing changes in src between
    // this walk and the plan.
    std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        for (const auto& entry : std::filesystem::directory_iterator(dir / "src/" + relative)) {
            std::string name = relative + "/" + entry.path().filename().string();
            // A folder is entered at the moment it is met, before the entries listed after it.
            // Collecting the files first and the folders later would give another order.
            if (entry.is_directory())
                walk(name);
            else
                expected.push_back(dir / "dest/" + name);
        }
    };
    walk("t");
    auto plan = plan_local({dir / "src/t"}, dir / "dest");
    ASSERT_TRUE(plan);
    std::vector<std::string> dests;
    for (const auto& found : plan->conflicts)
        dests.push_back(found.dest);
    EXPECT_EQ(dests, expected);
    EXPECT_EQ(plan->total_files, 7u);
}

// A plan is refused as a whole: one bad source among good ones gives an error, not a shorter plan.
// The order of the sources doesn't matter for that, as the case with a good source first shows.
TEST(PlanLocal, RefusesPlansThatCannotBeDone) {
    PlanTree t;
    std::string dest = t.dir / "dest";
    // Each case names its own destination. Some are missing, files, or links, which a fixed folder
    // would not cover.
    struct Case {
        std::string label;
        std::vector<std::string> sources;
        std::string dest;
        std::string error;
    } cases[] = {
        {"a destination that is missing",
         {t.dir / "src/a.txt"},
         t.dir / "nope",
         "Destination is not a directory: " + (t.dir / "nope")},
        {"a destination that is a file",
         {t.dir / "src/a.txt"},
         t.dir / "src/a.txt",
         "Destination is not a directory: " + (t.dir / "src/a.txt")},
        {"an empty destination", {t.dir / "src/a.txt"}, "", "Destination is not a directory: "},
        {"a root has no name", {"/"}, dest, "bad source path: /"},
        {"nor an empty text", {""}, dest, "bad source path: "},
        {"nor a path ending in ..", {t.dir / "src/.."}, dest, "bad source path: " + (t.dir / "src/..")},
        {"a file into its own folder", {t.dir / "dest/a.txt"}, dest, "Source and destination are the same"},
        {"spelled another way",
         {t.dir / "dest//a.txt"},
         t.dir / "./dest/",
         "Source and destination are the same"},
        {"through a link to the folder",
         {t.dir / "dest/a.txt"},
         t.dir / "dest-link",
         "Source and destination are the same"},
        {"a folder into itself",
         {t.dir / "src/docs"},
         t.dir / "src/docs",
         (t.dir / "src/docs") + ": a folder cannot be copied or moved into itself"},
        {"a folder below itself",
         {t.dir / "src/docs"},
         t.dir / "src/docs/sub",
         (t.dir / "src/docs") + ": a folder cannot be copied or moved into itself"},
        {"below itself through a link",
         {t.dir / "src/docs"},
         t.dir / "sub-link",
         (t.dir / "src/docs") + ": a folder cannot be copied or moved into itself"},
        {"a source that is not there, after a good one",
         {t.dir / "src/a.txt", t.dir / "src/gone"},
         dest,
         (t.dir / "src/gone") + ": No such file or directory (os error 2)"},
        {"an archive's top", {t.dir / "src/pack.ZIP!/"}, dest, "Select items inside the archive"},
    };
    for (const auto& c : cases) {
        auto plan = plan_local(c.sources, c.dest);
        // The error can be read only from a failed result, so a plan that unexpectedly succeeds
        // stops the test here.
        ASSERT_FALSE(plan) << c.label;
        EXPECT_EQ(plan.error().message(), c.error) << c.label;
    }
    // A folder beside itself is fine, and so is one inside a folder whose name only starts the same.
    test::make_dir(t.dir / "src/docs2");
    // "src/docs2" begins with the text "src/docs". A check for "inside itself" that compared bare
    // text without looking at the end of a path component would refuse this copy.
    EXPECT_TRUE(plan_local({t.dir / "src/docs"}, t.dir / "src/docs2"));
}

// One copy or move of one kind of item onto an existing destination under one decision.
TEST(LocalTransfer, AppliesEachDecisionToEachKindOfItem) {
    // Each combination of two operations, three kinds of item and five decisions runs in a folder
    // of its own, 30 runs in all, so no run sees what another left.
    enum class Kind { File, Folder, Link };
    struct Item {
        Kind kind;
        const char* source;      // below src/
        const char* conflicting; // below dest/: the file the decision is about
        const char* numbered;    // below dest/: where keep_both puts the new one
    };
    // The number goes before the extension: "item.txt" becomes "item (2).txt". For the folder the
    // decision is about the file inside it, since folders merge and are not numbered themselves.
    const Item items[] = {
        {Kind::File, "item.txt", "item.txt", "item (2).txt"},
        {Kind::Folder, "item", "item/f.txt", "item/f (2).txt"},
        {Kind::Link, "item.lnk", "item.lnk", "item (2).lnk"},
    };
    struct Decision {
        const char* value; // nullptr: none recorded
        const char* expected;
        bool kept_both;
        std::uint64_t skipped;
    };
    // No decision and a text that matches none, such as "Overwrite" with a capital, both end up
    // replacing the old file. Only "skip" raises the skipped count.
    const Decision decisions[] = {
        {nullptr, "new", false, 0},    {"overwrite", "new", false, 0}, {"skip", "old", false, 1},
        {"keep_both", "old", true, 0}, {"Overwrite", "new", false, 0},
    };
    for (const char* op : {"copy", "move"}) {
        for (const auto& item : items) {
            for (const auto& decision : decisions) {
                TempDir dir;
                test::make_dir(dir / "src");
                test::make_dir(dir / "dest");
                // The target of the link case. It holds the same text as the other new files, so
                // one expectation fits all three kinds.
                test::write_file(dir / "outside.txt", "new");
                switch (item.kind) {
                case Kind::File:
                    test::write_file(dir / "src/item.txt", "new");
                    break;
                case Kind::Folder:
                    test::make_dir(dir / "src/item");
                    // The folder must exist on both sides. Without it the file written below would
                    // have nowhere to go, and there would be no merge to test.
                    test::make_dir(dir / "dest/item");
                    test::write_file(dir / "src/item/f.txt", "new");
                    break;
                case Kind::Link:
                    // The relative target also resolves from dest, because src and dest are
                    // neighbours. Reading the copied link therefore gives "new" through
                    // outside.txt, and "old" if the link was not put in place.
                    test::make_link("../outside.txt", dir / "src/item.lnk");
                    break;
                }
                test::write_file(dir / "dest/" + item.conflicting, "old");
                std::string label =
                    std::string(op) + " " + item.source + " " + (decision.value ? decision.value : "(none)");
                // Stays empty for the nullptr row: "no decision" is a missing entry, not an entry
                // with an empty text.
                std::map<std::string, std::string> chosen;
                if (decision.value)
                    chosen[dir / "dest/" + item.conflicting] = decision.value;

                TestJob run(op, {dir / "src/" + item.source}, dir / "dest", chosen);
                const auto& done = run.go();
                EXPECT_TRUE(done.ok) << label << ": " << error_of(done);
                EXPECT_EQ(done.skipped, decision.skipped) << label;
                EXPECT_EQ(read_file(dir / "dest/" + item.conflicting), decision.expected) << label;
                // Checked in both directions: the numbered name has to appear for keep_both and
                // must not appear for the other decisions.
                EXPECT_EQ(present(dir / "dest/" + item.numbered), decision.kept_both) << label;
                if (decision.kept_both) {
                    EXPECT_EQ(read_file(dir / "dest/" + item.numbered), "new") << label;
                }
                // A move takes the source away unless it was skipped; a copy never does.
                bool source_stays = std::string(op) == "copy" || decision.skipped > 0;
                // For the link this looks at the link itself, since present() doesn't follow it.
                // For the folder, a skipped file inside keeps the folder in place as well.
                EXPECT_EQ(present(dir / "src/" + item.source), source_stays) << label;
                // Nothing else appeared: no temporary file was left anywhere.
                Names expected_dest = {item.conflicting};
                if (item.kind == Kind::Folder)
                    expected_dest.insert("item/");
                if (decision.kept_both)
                    expected_dest.insert(item.numbered);
                // Comparing the complete tree catches extra files that the checks by name above
                // would miss.
                EXPECT_EQ(tree_of(dir / "dest"), expected_dest) << label;
            }
        }
    }
}

TEST(LocalTransfer, TheFirstProgressComesAtTheFirstChunk) {
    TempDir dir;
    // Three whole chunks of 1 MiB and ten bytes more, so the copy has several points where it
    // could report and a last piece that is not a full chunk.
    test::write_file(dir / "big.bin", std::string(3 * 1024 * 1024 + 10, 'b'));
    test::make_dir(dir / "dest");
    TestJob run("copy", {dir / "big.bin"}, dir / "dest");
    run.go();
    // The clock stood still, so only the first report went out.
    ASSERT_EQ(run.events.progresses.size(), 1u);
    // The first report comes in the middle of the file: 1,048,576 bytes are done but no file is
    // finished yet, so done_files is 0. The path shown is the destination, not the source.
    EXPECT_EQ(boost::json::serialize(boost::json::value_from(run.events.progresses[0])),
              R"({"id":7,"done_files":0,"done_bytes":1048576,"total_files":11,"total_bytes":12,"current":")" +
                  (dir / "dest/big.bin") + R"("})");
    EXPECT_EQ(run.events.done_json(), R"({"id":7,"ok":true,"cancelled":false,"error":null,"skipped":0})");
    // The size shows that the last ten bytes were copied too, although no report mentions them.
    EXPECT_EQ(read_file(dir / "dest/big.bin").size(), 3u * 1024 * 1024 + 10);
}

TEST(LocalTransfer, ProgressFollowsTheClock) {
    TempDir dir;
    test::write_file(dir / "big.bin", std::string(4 * 1024 * 1024, 'b'));
    test::make_dir(dir / "dest");
    // Only the job and the recorder are used here. go() would pass the standing clock, so the
    // engine is called directly with a clock that ticks.
    TestJob run("copy", {dir / "big.bin"}, dir / "dest");
    // Each reading of the clock is 40 ms after the one before: the start, then one per report.
    int readings = 0;
    auto start = *run.clock.now;
    run_local_transfer(run.job, run.events, [start, &readings] { return start + 40ms * readings++; });
    // Reports after 1, 2, 3 and 4 MiB and at the end, at 40, 80, ..., 200 ms: each 80 ms apart goes out.
    std::vector<std::uint64_t> bytes;
    for (const auto& p : run.events.progresses)
        bytes.push_back(p.done_bytes);
    // The first report, at 40 ms, goes out at once. The one at 80 ms is 40 ms later and held back,
    // 120 ms passes with 3 MiB, 160 ms is held back, and 200 ms passes with 4 MiB. The reading at
    // the start doesn't count as a report. An additional reading of the clock in the engine would
    // shift all of these.
    EXPECT_EQ(bytes, (std::vector<std::uint64_t>{1u << 20, 3u << 20, 4u << 20}));
    // The report at 4 MiB that got through is the later of two with the same byte count: the one
    // sent after the file was counted as finished.
    EXPECT_EQ(run.events.progresses.back().done_files, 1u);
}

TEST(LocalTransfer, CancelFromTheFirstProgressRemovesTheCutFile) {
    TempDir dir;
    test::make_dir(dir / "src");
    // Larger than one chunk, so the first report comes while two thirds of the file are still to
    // be copied and the cancel really cuts it.
    test::write_file(dir / "src/big.bin", std::string(3 * 1024 * 1024, 'x'));
    test::write_file(dir / "src/later.txt", "later");
    test::make_dir(dir / "dest");
    TestJob run("copy", {dir / "src/big.bin", dir / "src/later.txt"}, dir / "dest");
    // Called on the engine's own thread from inside the report, while the recorder holds its
    // mutex. A callback that reported another event to the same recorder would lock that mutex a
    // second time, so it should do no more than set a flag.
    run.events.on_progress = [&](const TransferProgress&) { run.job.cancel->store(true); };
    const auto& done = run.go();
    EXPECT_EQ(run.events.done_json(), R"({"id":7,"ok":false,"cancelled":true,"error":null,"skipped":0})");
    EXPECT_TRUE(done.cancelled);
    // The cancel is noticed without another report, and no second file is begun.
    EXPECT_EQ(run.events.progresses.size(), 1u);
    // Neither the cut file nor a temporary one is left, and later.txt was never made.
    EXPECT_EQ(tree_of(dir / "dest"), Names{});
    EXPECT_EQ(read_file(dir / "src/big.bin").size(), 3u * 1024 * 1024);
    EXPECT_TRUE(present(dir / "src/later.txt"));
}

TEST(LocalTransfer, CancelDuringAnOverwriteKeepsTheOldFile) {
    TempDir dir;
    test::write_file(dir / "big.bin", std::string(3 * 1024 * 1024, 'n'));
    test::make_dir(dir / "dest");
    test::write_file(dir / "dest/big.bin", "old content");
    // The empty text stands for "no decision recorded". An overwrite that was chosen and one that
    // happens by default have to protect the old file in the same way.
    for (const char* decision : {"overwrite", ""}) {
        std::map<std::string, std::string> decisions;
        if (*decision)
            decisions[dir / "dest/big.bin"] = decision;
        TestJob run("copy", {dir / "big.bin"}, dir / "dest", decisions);
        run.events.on_progress = [&](const TransferProgress&) { run.job.cancel->store(true); };
        EXPECT_TRUE(run.go().cancelled);
        // At least one chunk had been copied when the cancel came, so the new content can't have
        // been written over the old file directly.
        EXPECT_EQ(read_file(dir / "dest/big.bin"), "old content");
        // Finds a temporary file left beside the old one, which the content check above would not
        // notice.
        EXPECT_EQ(tree_of(dir / "dest"), Names{"big.bin"});
    }
}

// Even a job that does nothing has to report its end: go() expects exactly one done event here as
// well.
TEST(LocalTransfer, ACancelBeforeTheStartTouchesNothing) {
    TempDir dir;
    test::write_file(dir / "a.txt", "a");
    test::make_dir(dir / "dest");
    for (const char* op : {"copy", "move"}) {
        TestJob run(op, {dir / "a.txt"}, dir / "dest");
        // Set before go(), so the engine finds the flag raised at its first look. A move is the
        // stricter case, because a rename finishes in one step and leaves no later point to stop
        // at.
        run.job.cancel->store(true);
        EXPECT_TRUE(run.go().cancelled) << op;
        EXPECT_TRUE(present(dir / "a.txt"));
        EXPECT_EQ(tree_of(dir / "dest"), Names{});
    }
}

// A destination that appears after the plan has no decision: it is replaced whole, never mixed with
// what was there.
TEST(LocalTransfer, ADestinationMadeAfterThePlanIsReplacedWhole) {
    TempDir dir;
    test::make_dir(dir / "src");
    test::write_file(dir / "src/a.txt", "new");
    test::make_dir(dir / "src/docs");
    test::write_file(dir / "src/docs/x.txt", "new x");
    test::make_dir(dir / "dest");
    // Planned while dest is still empty, which is why the plan has no conflicts and the job below
    // is given no decisions.
    auto plan = plan_local({dir / "src/a.txt", dir / "src/docs"}, dir / "dest");
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->conflicts.empty());
    // Longer than the new content on purpose: writing "new" over its start without cutting the
    // rest would leave a visible tail.
    test::write_file(dir / "dest/a.txt", "a much longer old content that a partial write would show");
    test::make_dir(dir / "dest/docs");
    test::write_file(dir / "dest/docs/x.txt", "an old x that is longer");
    test::write_file(dir / "dest/docs/other.txt", "stays");
    TestJob run("copy", {dir / "src/a.txt", dir / "src/docs"}, dir / "dest");
    EXPECT_TRUE(run.go().ok);
    EXPECT_EQ(read_file(dir / "dest/a.txt"), "new");
    EXPECT_EQ(read_file(dir / "dest/docs/x.txt"), "new x");
    // Replacing whole applies to files. The folder is merged, so a file that the source doesn't
    // have survives.
    EXPECT_EQ(read_file(dir / "dest/docs/other.txt"), "stays");
    EXPECT_EQ(tree_of(dir / "dest"), (Names{"a.txt", "docs/", "docs/x.txt", "docs/other.txt"}));
}

// Nothing is written when any source would land on itself or inside itself.
TEST(LocalTransfer, NeverIntoItselfNorOntoItself) {
    // All cases share this one tree, for both operations. That works only because each job is
    // refused before it changes anything, and the checks after each run show it.
    TempDir dir;
    test::make_dir(dir / "docs");
    test::make_dir(dir / "docs/sub");
    test::write_file(dir / "docs/f.txt", "f");
    test::write_file(dir / "a.txt", "a");
    test::write_file(dir / "other.txt", "other");
    test::make_dir(dir / "dest");
    // A hard link: two names for one file, with no link to follow and no common path. Comparing
    // resolved paths would not reveal that source and target are the same; comparing the files'
    // identity does.
    ASSERT_EQ(::link((dir / "a.txt").c_str(), (dir / "dest/a.txt").c_str()), 0);
    test::make_link(dir / "docs/sub", dir / "sub-link");
    // Leads to the folder that holds the sources, so copying a.txt "into top-link" lands on a.txt
    // itself, and docs lands on docs.
    test::make_link(dir.path(), dir / "top-link");
    test::make_dir(dir / "elsewhere");
    // Here the destination folder is harmless, but the name the source would take in it already
    // exists as a link into docs. The check has to look at dest/name, not only at dest.
    test::make_link(dir / "docs/sub", dir / "elsewhere/docs");
    const std::string into_itself = (dir / "docs") + ": a folder cannot be copied or moved into itself";
    struct Case {
        std::string label;
        std::vector<std::string> sources;
        std::string dest;
        std::string error;
    } cases[] = {
        {"a folder into itself", {dir / "docs"}, dir / "docs", into_itself},
        {"a folder below itself", {dir / "docs"}, dir / "docs/sub", into_itself},
        {"below itself through a link", {dir / "docs"}, dir / "sub-link", into_itself},
        {"below itself where the destination is still to be made",
         {dir / "docs"},
         dir / "docs/sub/new/deeper",
         into_itself},
        {"the refusal comes before an earlier good source is touched",
         {dir / "other.txt", dir / "docs"},
         dir / "docs/sub",
         into_itself},
        {"a target that is a link into the source", {dir / "docs"}, dir / "elsewhere", into_itself},
        {"a file onto itself through a link",
         {dir / "a.txt"},
         dir / "top-link",
         "Source and destination are the same"},
        {"a file onto a second name of itself",
         {dir / "a.txt"},
         dir / "dest",
         "Source and destination are the same"},
        {"a folder onto itself through a link",
         {dir / "docs"},
         dir / "top-link",
         "Source and destination are the same"},
    };
    // Taken once before the first run. It also covers docs/sub, where the earlier good source
    // would have been put and where "new/deeper" would have been made.
    const Names docs_before = tree_of(dir / "docs");
    for (const char* op : {"copy", "move"}) {
        for (const auto& c : cases) {
            TestJob run(op, c.sources, c.dest);
            const auto& done = run.go();
            EXPECT_EQ(error_of(done), c.error) << op << ": " << c.label;
            EXPECT_EQ(tree_of(dir / "docs"), docs_before) << op << ": " << c.label;
            EXPECT_EQ(tree_of(dir / "dest"), Names{"a.txt"}) << op << ": " << c.label;
            EXPECT_EQ(read_file(dir / "a.txt"), "a");
            // For a move this shows that the good source before the refused one was not taken
            // away.
            EXPECT_EQ(read_file(dir / "other.txt"), "other");
        }
    }
}

// A folder inside the destination that leads back into the source: the copy would enter what it makes.
TEST(LocalTransfer, NeverIntoItselfThroughALinkBelowTheTarget) {
    // The first level looks fine: docs merges into dest/docs. Only one level down does the target
    // turn back into the source, so checking the job's sources at the start is not enough.
    for (const char* op : {"copy", "move"}) {
        TempDir dir;
        test::make_dir(dir / "docs");
        test::make_dir(dir / "docs/sub");
        test::write_file(dir / "docs/sub/f.txt", "f");
        test::make_dir(dir / "dest");
        test::make_dir(dir / "dest/docs");
        // The link is made before the folder it points to, which is allowed. Following it,
        // docs/sub would be copied into docs/sub/deeper, which is inside docs/sub and would grow
        // while being read.
        test::make_link(dir / "docs/sub/deeper", dir / "dest/docs/sub");
        test::make_dir(dir / "docs/sub/deeper");
        TestJob run(op, {dir / "docs"}, dir / "dest");
        // The error names docs/sub, the folder where the loop begins, not the source docs the job
        // was given.
        EXPECT_EQ(error_of(run.go()), (dir / "docs/sub") + ": a folder cannot be copied or moved into itself")
            << op;
        // Nothing was made in docs/sub/deeper, and a move left f.txt where it was.
        EXPECT_EQ(tree_of(dir / "docs"), (Names{"sub/", "sub/f.txt", "sub/deeper/"})) << op;
    }
}

// Two sources of the same name: the second never replaces what the job wrote from the first.
TEST(LocalTransfer, AJobNeverOverwritesWhatItWroteItself) {
    for (const char* op : {"copy", "move"}) {
        TempDir dir;
        // Parents come before their children, since each call makes a single folder.
        for (const char* folder : {"a", "b", "a/docs", "b/docs", "dest"})
            test::make_dir(dir / folder);
        test::write_file(dir / "a/x.txt", "from a");
        test::write_file(dir / "b/x.txt", "from b");
        test::write_file(dir / "a/docs/f.txt", "f from a");
        test::write_file(dir / "b/docs/f.txt", "f from b");
        test::write_file(dir / "dest/x.txt", "there before");
        // The user chose to replace what was there before, not what the job brings.
        TestJob run(op, {dir / "a/x.txt", dir / "b/x.txt", dir / "a/docs", dir / "b/docs"}, dir / "dest",
                    {{dir / "dest/x.txt", "overwrite"}});
        const auto& done = run.go();
        EXPECT_TRUE(done.ok) << op << ": " << error_of(done);
        // The decision is used up by the first source: x.txt from a replaces "there before". When
        // x.txt from b arrives, the file in place is the job's own, and it is numbered although
        // the same path is marked "overwrite".
        EXPECT_EQ(read_file(dir / "dest/x.txt"), "from a") << op;
        EXPECT_EQ(read_file(dir / "dest/x (2).txt"), "from b") << op;
        EXPECT_EQ(read_file(dir / "dest/docs/f.txt"), "f from a") << op;
        // There was no decision for f.txt, which would normally mean replacing. What the job wrote
        // itself comes first here too, also inside a folder merged from two sources.
        EXPECT_EQ(read_file(dir / "dest/docs/f (2).txt"), "f from b") << op;
        EXPECT_EQ(tree_of(dir / "dest"),
                  (Names{"x.txt", "x (2).txt", "docs/", "docs/f.txt", "docs/f (2).txt"}));
        if (std::string(op) == "move") {
            // The sources a/docs and b/docs are gone. Their parents a and b stay, though now
            // empty, because they were not sources themselves.
            EXPECT_EQ(tree_of(dir.path()), (Names{"a/", "b/", "dest/", "dest/x.txt", "dest/x (2).txt",
                                                  "dest/docs/", "dest/docs/f.txt", "dest/docs/f (2).txt"}));
        }
    }
}

// A file kept beside an existing one takes a numbered name that a later file may carry itself: the
// later one never replaces it.
TEST(LocalTransfer, AKeptBothFileIsNeverReplacedByItsNamesake) {
    for (const char* op : {"copy", "move"}) {
        TempDir dir;
        for (const char* folder : {"src", "src/sub", "dest"})
            test::make_dir(dir / folder);
        test::write_file(dir / "src/x.txt", "new x");
        // Kept in a subfolder only to have it as a second source. What matters is its name, the
        // one keep_both gives to x.txt.
        test::write_file(dir / "src/sub/x (2).txt", "new x (2)");
        test::write_file(dir / "dest/x.txt", "old x");
        TestJob run(op, {dir / "src/x.txt", dir / "src/sub/x (2).txt"}, dir / "dest",
                    {{dir / "dest/x.txt", "keep_both"}});
        EXPECT_TRUE(run.go().ok) << op;
        EXPECT_EQ(read_file(dir / "dest/x.txt"), "old x") << op;
        EXPECT_EQ(read_file(dir / "dest/x (2).txt"), "new x") << op;
        // The second file meets "x (2).txt", which the job has just written. The number is added
        // to the whole stem "x (2)"; it is not counted up to 3.
        EXPECT_EQ(read_file(dir / "dest/x (2) (2).txt"), "new x (2)") << op;
        EXPECT_EQ(tree_of(dir / "dest"), (Names{"x.txt", "x (2).txt", "x (2) (2).txt"})) << op;
    }
}

TEST(LocalTransfer, AMoveWithinAFileSystemIsOneRename) {
    TempDir dir;
    test::make_dir(dir / "tree");
    test::make_dir(dir / "tree/sub");
    test::write_file(dir / "tree/a", "12345");
    test::write_file(dir / "tree/sub/b", "678");
    test::write_file(dir / "file.bin", std::string(3 * 1024 * 1024, 'f'));
    // Opening a pipe for reading would wait until something writes to it, so a move that tried to
    // copy it would hang the test.
    test::make_fifo(dir / "pipe");
    test::make_dir(dir / "dest");
    // Noted before the move. The same inode number afterwards shows that the file or folder itself
    // was renamed and not copied and deleted.
    ino_t tree = test::inode_of(dir / "tree");
    ino_t file = test::inode_of(dir / "file.bin");
    TestJob run("move", {dir / "tree", dir / "file.bin", dir / "pipe"}, dir / "dest");
    EXPECT_TRUE(run.go().ok) << error_of(run.events.dones[0]);
    EXPECT_EQ(test::inode_of(dir / "dest/tree"), tree);
    EXPECT_EQ(test::inode_of(dir / "dest/file.bin"), file);
    // A pipe is moved as it stands, never opened.
    EXPECT_TRUE(present(dir / "dest/pipe"));
    EXPECT_EQ(tree_of(dir.path()), (Names{"dest/", "dest/tree/", "dest/tree/a", "dest/tree/sub/",
                                          "dest/tree/sub/b", "dest/file.bin", "dest/pipe"}));
    // The whole tree counted at once, with the one report the standing clock lets through.
    ASSERT_EQ(run.events.progresses.size(), 1u);
    // The report is about the first source, the tree: two files with 5 and 3 bytes. It comes once
    // for the renamed tree, and its path is the top folder, not a file inside it.
    EXPECT_EQ(run.events.progresses[0].done_files, 2u);
    EXPECT_EQ(run.events.progresses[0].done_bytes, 8u);
    EXPECT_EQ(run.events.progresses[0].current, dir / "dest/tree");
}

TEST(LocalTransfer, AMoveLeavesSkippedFilesAndTheirFoldersBehind) {
    TempDir dir;
    // Both levels exist at the destination already, so the move has to merge file by file and
    // can't rename docs in one step.
    for (const char* folder : {"src", "src/docs", "src/docs/deep", "dest", "dest/docs", "dest/docs/deep"})
        test::make_dir(dir / folder);
    test::write_file(dir / "src/docs/a.txt", "a");
    test::write_file(dir / "src/docs/deep/keep.txt", "mine");
    test::write_file(dir / "src/docs/deep/b.txt", "b");
    test::write_file(dir / "dest/docs/deep/keep.txt", "theirs");
    TestJob run("move", {dir / "src/docs"}, dir / "dest", {{dir / "dest/docs/deep/keep.txt", "skip"}});
    const auto& done = run.go();
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.skipped, 1u);
    // a.txt and deep/b.txt have left. The folders deep and docs are not empty because of keep.txt,
    // so both must stay.
    EXPECT_EQ(tree_of(dir / "src"), (Names{"docs/", "docs/deep/", "docs/deep/keep.txt"}));
    EXPECT_EQ(read_file(dir / "src/docs/deep/keep.txt"), "mine");
    EXPECT_EQ(read_file(dir / "dest/docs/deep/keep.txt"), "theirs");
    EXPECT_EQ(tree_of(dir / "dest"),
              (Names{"docs/", "docs/a.txt", "docs/deep/", "docs/deep/keep.txt", "docs/deep/b.txt"}));
}

TEST(LocalTransfer, EndsEachUnusualTransferWithTheRightReport) {
    TempDir dir;
    test::make_dir(dir / "src");
    test::write_file(dir / "src/empty.txt", "");
    test::make_dir(dir / "src/hollow");
    test::write_file(dir / "src/a.txt", "a");
    test::make_fifo(dir / "src/pipe");
    test::make_dir(dir / "src/with-pipe");
    test::make_fifo(dir / "src/with-pipe/pipe");
    test::make_dir(dir / "dest");
    // A folder with the name of the source file. No decision is given, and replacing by default
    // must not go as far as removing a folder.
    test::make_dir(dir / "dest/a.txt");
    test::write_file(dir / "dest/s1", "s1");
    test::write_file(dir / "dest/s2", "s2");
    test::write_file(dir / "src/s1", "new s1");
    test::write_file(dir / "src/s2", "new s2");
    const std::string special = " is a special file (a pipe, socket or device) and is not copied";
    // The decisions come last and have a default, so the cases that need none can leave them out.
    struct Case {
        std::string label;
        std::string op;
        std::vector<std::string> sources;
        std::string done;
        std::map<std::string, std::string> decisions = {};
    } cases[] = {
        {"no sources end at once",
         "copy",
         {},
         R"({"id":7,"ok":true,"cancelled":false,"error":null,"skipped":0})"},
        {"an empty file and an empty folder",
         "copy",
         {dir / "src/empty.txt", dir / "src/hollow"},
         R"({"id":7,"ok":true,"cancelled":false,"error":null,"skipped":0})"},
        {"a folder is never replaced by a file",
         "copy",
         {dir / "src/a.txt"},
         R"({"id":7,"ok":false,"cancelled":false,"error":")" + (dir / "dest/a.txt") +
             R"(: refusing to replace a folder with a file","skipped":0})"},
        {"nor by a moved one",
         "move",
         {dir / "src/a.txt"},
         R"({"id":7,"ok":false,"cancelled":false,"error":")" + (dir / "dest/a.txt") +
             R"(: refusing to replace a folder with a file","skipped":0})"},
        {"a pipe is refused, not read",
         "copy",
         {dir / "src/pipe"},
         R"({"id":7,"ok":false,"cancelled":false,"error":")" + (dir / "src/pipe") + special +
             R"(","skipped":0})"},
        {"also inside a folder",
         "copy",
         {dir / "src/with-pipe"},
         R"({"id":7,"ok":false,"cancelled":false,"error":")" + (dir / "src/with-pipe/pipe") + special +
             R"(","skipped":0})"},
        {"a failure after two skips reports both",
         "copy",
         {dir / "src/s1", dir / "src/s2", dir / "src/gone"},
         R"({"id":7,"ok":false,"cancelled":false,"error":")" + (dir / "src/gone") +
             R"x(: No such file or directory (os error 2)","skipped":2})x",
         {{dir / "dest/s1", "skip"}, {dir / "dest/s2", "skip"}}},
        {"a drive root",
         "copy",
         {"/"},
         R"({"id":7,"ok":false,"cancelled":false,"error":"bad source path: /","skipped":0})"},
        {"moving out of an archive is refused first",
         "move",
         {dir / "src/x.zip!"},
         R"({"id":7,"ok":false,"cancelled":false,"error":"Moving out of archives lands with archive write support","skipped":0})"},
        {"copying an archive's top is refused",
         "copy",
         {dir / "src/x.Zip!\\"},
         R"({"id":7,"ok":false,"cancelled":false,"error":"Select items inside the archive","skipped":0})"},
        {"a capital Move copies",
         "Move",
         {dir / "src/s1"},
         R"({"id":7,"ok":true,"cancelled":false,"error":null,"skipped":0})"},
    };
    for (const auto& c : cases) {
        // The cases run one after another in the same tree, and the checks after the loop look at
        // what they left together.
        TestJob run(c.op, c.sources, dir / "dest", c.decisions);
        run.go();
        EXPECT_EQ(run.events.done_json(), c.done) << c.label;
    }
    EXPECT_EQ(read_file(dir / "dest/empty.txt"), "");
    EXPECT_EQ(tree_of(dir / "dest/hollow"), Names{});
    // The refused move had not taken its source away.
    EXPECT_TRUE(present(dir / "src/a.txt"));
    EXPECT_TRUE(present(dir / "src/s1"));
    // The skip in the earlier case left the old text, and then "Move" with a capital replaced it.
    // src/s1 is still there because that spelling is treated as a copy.
    EXPECT_EQ(read_file(dir / "dest/s1"), "new s1");
    // The folder had been made before the pipe inside was reached. It stays behind, empty, when
    // the job fails.
    EXPECT_EQ(tree_of(dir / "dest/with-pipe"), Names{});
}

// A name that is not UTF-8 reaches the page in the name form; its decision comes back under that text.
TEST(LocalTransfer, DecisionsAreKeyedByTheTextThePageWasShown) {
    TempDir dir;
    // A hex escape takes in all hex digits that follow it, so the character after it has to be
    // something else, such as the dot here.
    const std::string name = "bad-\xff.txt";
    test::make_dir(dir / "src");
    test::make_dir(dir / "dest");
    test::write_file(dir / "src/" + name, "new");
    test::write_file(dir / "dest/" + name, "old");
    auto plan = plan_local({dir / "src/" + name}, dir / "dest");
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->conflicts.size(), 1u);
    // What the plan shows: the byte 0xff appears as U+F7FF. The file on disk keeps its real byte,
    // so this path names no existing file.
    const std::string shown = dir / "dest/bad-\uF7FF.txt";
    EXPECT_EQ(plan->conflicts[0].dest, shown);
    EXPECT_EQ(plan->conflicts[0].name, "bad-\uF7FF.txt");
    // The source is given by its real bytes and the decision by the shown text. The engine has to
    // turn the real target into the shown form before looking it up; otherwise it would find no
    // decision and replace the old file.
    TestJob run("copy", {dir / "src/" + name}, dir / "dest", {{shown, "keep_both"}});
    EXPECT_TRUE(run.go().ok);
    EXPECT_EQ(read_file(dir / "dest/" + name), "old");
    // Numbered from the real name, not the shown one.
    EXPECT_EQ(read_file(dir / "dest/bad-\xff (2).txt"), "new");
    // No file was made under the shown form of the name.
    EXPECT_EQ(tree_of(dir / "dest"), (Names{name, "bad-\xff (2).txt"}));
}

// A job is started with the folder missing: it is made, as a copy would make it.
TEST(LocalTransfer, AMissingDestinationFolderIsMade) {
    TempDir dir;
    test::write_file(dir / "a.txt", "a");
    test::write_file(dir / "b.txt", "b");
    // Two levels are missing, so making just the last folder would fail. A plan for the same
    // destination is refused with "Destination is not a directory"; only the running job makes the
    // folder.
    TestJob copy("copy", {dir / "a.txt"}, dir / "new/deeper");
    EXPECT_TRUE(copy.go().ok);
    TestJob move("move", {dir / "b.txt"}, dir / "other/deeper");
    EXPECT_TRUE(move.go().ok);
    EXPECT_EQ(read_file(dir / "new/deeper/a.txt"), "a");
    EXPECT_EQ(read_file(dir / "other/deeper/b.txt"), "b");
    EXPECT_FALSE(present(dir / "b.txt"));
}

// Moves between a disk and a small file system of their own: copied, then the source sent to the
// Recycle Bin only once its copy is complete.
TEST(LocalTransfer, MovesAcrossFileSystems) {
    TempDir dir;
    // Declared after dir and so destroyed before it: the file system is unmounted before the
    // folder it is mounted on is removed.
    test::SmallFileSystem small(dir / "small", "4m");
    if (!small.mounted())
        GTEST_SKIP() << "no permission to mount a tmpfs here";
    test::make_dir(dir / "disk");
    test::write_file(dir / "disk/report.txt", "report");
    test::make_dir(dir / "disk/docs");
    test::make_dir(dir / "disk/docs/sub");
    test::write_file(dir / "disk/docs/a.txt", "a");
    test::write_file(dir / "disk/docs/sub/b.txt", "b");
    test::write_file(dir / "disk/docs/sub/keep.txt", "mine");
    test::make_fifo(dir / "disk/pipe");
    // docs has to exist on the small file system for keep.txt to be in conflict. It also makes the
    // folders merge there.
    test::make_dir(small / "docs");
    test::make_dir(small / "docs/sub");
    test::write_file(small / "docs/sub/keep.txt", "theirs");

    // The empty name gives the mount's path with a trailing slash, meaning its top folder.
    TestJob run("move", {dir / "disk/report.txt", dir / "disk/docs"}, small / "",
                {{small / "docs/sub/keep.txt", "skip"}});
    const auto& done = run.go();
    EXPECT_TRUE(done.ok) << error_of(done);
    EXPECT_EQ(done.skipped, 1u);
    EXPECT_EQ(read_file(small / "report.txt"), "report");
    EXPECT_EQ(read_file(small / "docs/a.txt"), "a");
    EXPECT_EQ(read_file(small / "docs/sub/b.txt"), "b");
    EXPECT_EQ(read_file(small / "docs/sub/keep.txt"), "theirs");
    // Moved files went to the Recycle Bin; the skipped one and the folders above it stayed.
    EXPECT_EQ(tree_of(dir / "disk"), (Names{"docs/", "docs/sub/", "docs/sub/keep.txt", "pipe"}));
    EXPECT_EQ(read_file(test::trash_files_dir() + "/report.txt"), "report");
    // b.txt lies at the top of the Recycle Bin, not below docs/sub: the files of a folder are sent
    // there one by one after being copied, which is what allows keep.txt to stay.
    EXPECT_EQ(read_file(test::trash_files_dir() + "/b.txt"), "b");

    // A pipe cannot be copied across: refused, and left where it is.
    TestJob pipe("move", {dir / "disk/pipe"}, small / "");
    EXPECT_EQ(error_of(pipe.go()),
              (dir / "disk/pipe") + " is a special file (a pipe, socket or device) and is not copied");
    EXPECT_TRUE(present(dir / "disk/pipe"));
    EXPECT_FALSE(present(small / "pipe"));

    // A cancel during the copy of a move: the cut file goes, the source stays.
    test::write_file(dir / "disk/big.bin", std::string(3 * 1024 * 1024, 'x'));
    // Here the cancel can interrupt a move because the bytes are really copied between the file
    // systems. A rename would be over before any report.
    TestJob cut("move", {dir / "disk/big.bin"}, small / "");
    cut.events.on_progress = [&](const TransferProgress&) { cut.job.cancel->store(true); };
    EXPECT_TRUE(cut.go().cancelled);
    EXPECT_FALSE(present(small / "big.bin"));
    // The source is at its full size and in its old place: it is sent to the Recycle Bin after the
    // copy is complete, a point this job never reached.
    EXPECT_EQ(read_file(dir / "disk/big.bin").size(), 3u * 1024 * 1024);
    ::unlink((dir / "disk/big.bin").c_str());

    // Back the other way the Recycle Bin may refuse the source's file system: then the source stays
    // whole beside its complete copy, and nothing is lost either way.
    test::write_file(small / "back.txt", "back");
    TestJob back("move", {small / "back.txt"}, dir / "disk");
    const auto& returned = back.go();
    // Expected in both outcomes, since the copy is finished before the source is touched.
    EXPECT_EQ(read_file(dir / "disk/back.txt"), "back");
    // Which branch runs depends on the system, so the test accepts either, but each has to be
    // consistent: success means the source is gone, failure means it is whole and the error says
    // why.
    if (returned.ok) {
        EXPECT_FALSE(present(small / "back.txt"));
    } else {
        EXPECT_TRUE(
            error_of(returned).starts_with("Couldn't move " + (small / "back.txt") + " to the Recycle Bin: "))
            << error_of(returned);
        EXPECT_EQ(read_file(small / "back.txt"), "back");
    }
}

// A full disk: no partial file is left at the destination, an existing one keeps its content, and a
// move keeps its source.
TEST(LocalTransfer, AFullDiskLeavesNoPartialFile) {
    TempDir dir;
    test::SmallFileSystem small(dir / "small", "512k");
    if (!small.mounted())
        GTEST_SKIP() << "no permission to mount a tmpfs here";
    // Four times the size of the file system, so it can't fit, whether or not the old file is
    // removed first.
    test::write_file(dir / "big.bin", std::string(2 * 1024 * 1024, 'b'));
    test::write_file(dir / "small.txt", "small");
    test::write_file(small / "big.bin", "old");
    for (const char* op : {"copy", "move"}) {
        for (bool existing : {false, true}) {
            if (!existing)
                ::unlink((small / "big.bin").c_str());
            else
                test::write_file(small / "big.bin", "old");
            // The small file comes first to show that a later failure doesn't undo what was
            // already finished.
            TestJob run(op, {dir / "small.txt", dir / "big.bin"}, small / "");
            const auto& done = run.go();
            std::string label = std::string(op) + (existing ? " over an existing file" : "");
            // The error names the destination that could not be written, not the source and not a
            // temporary file.
            EXPECT_EQ(error_of(done), (small / "big.bin") + ": No space left on device (os error 28)")
                << label;
            EXPECT_EQ(read_file(dir / "big.bin").size(), 2u * 1024 * 1024) << label;
            // The file before it went through whole.
            EXPECT_EQ(read_file(small / "small.txt"), "small") << label;
            // Without an old file, nothing named big.bin may be left. With one, it stays, and its
            // content is checked below.
            EXPECT_EQ(tree_of(small / ""), existing ? (Names{"small.txt", "big.bin"}) : Names{"small.txt"})
                << label;
            if (existing) {
                EXPECT_EQ(read_file(small / "big.bin"), "old") << label;
            }
            ::unlink((small / "small.txt").c_str());
            // A move that got this far has taken small.txt away, so it is written again for the
            // next round.
            if (!present(dir / "small.txt"))
                test::write_file(dir / "small.txt", "small");
        }
    }
}

} // namespace
} // namespace qv::xfer
