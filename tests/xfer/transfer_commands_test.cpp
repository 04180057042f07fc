// plan_transfer, start_transfer and cancel_transfer through the command table, as the page calls them.
#include "../app/test_shell.hpp"
#include "app/command_groups.hpp"
#include "transfer_fixture.hpp"

#include <boost/json/parse.hpp>

#include <thread>

namespace qv {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;

struct TransferHarness : test::Harness {
    TransferHarness() { register_transfer_commands(table); }
    ~TransferHarness() { runtime.stop(); }

    // Waits until `count` "transfer-done" events have arrived; generous, not a timing assertion.
    std::vector<std::string> wait_for_done(std::size_t count) {
        for (int i = 0; i < 4000; ++i) {
            std::vector<std::string> done;
            for (const auto& event : shell.recorded())
                if (event.name == "transfer-done")
                    done.push_back(event.payload);
            if (done.size() >= count)
                return done;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "no transfer-done";
        return {};
    }

    std::string text_of(const std::string& name, json::object args) {
        auto outcome = call(name, std::move(args));
        return outcome.answer ? outcome.answer->text : "no answer";
    }

    static json::object start_args(std::string op, json::array sources, std::string dest,
                                   json::object decisions = {}) {
        return json::object{{"op", std::move(op)},
                            {"sources", std::move(sources)},
                            {"destDir", std::move(dest)},
                            {"decisions", std::move(decisions)},
                            {"totalFiles", 1},
                            {"totalBytes", 2}};
    }
};

TEST(TransferCommands, PlanThenStartThenDone) {
    TempDir dir;
    test::make_dir(dir / "src");
    test::write_file(dir / "src/a.txt", "alpha");
    test::write_file(dir / "src/b.txt", "bravo!");
    test::make_dir(dir / "dest");
    test::write_file(dir / "dest/b.txt", "old");
    test::set_mtime(dir / "dest/b.txt", 1'000, 0);
    test::set_mtime(dir / "src/b.txt", 2'000, 5'000'000);
    TransferHarness h;
    json::array sources{dir / "src/a.txt", dir / "src/b.txt"};
    EXPECT_EQ(h.text_of("plan_transfer", {{"sources", sources}, {"destDir", dir / "dest"}}),
              R"({"total_files":2,"total_bytes":11,"conflicts":[{"dest":")" + (dir / "dest/b.txt") +
                  R"(","name":"b.txt","is_dir":false,"src_size":6,"src_mtime_ms":2000005,"dest_size":3,)"
                  R"("dest_mtime_ms":1000000}],"remote":false})");

    EXPECT_EQ(h.text_of("start_transfer",
                        h.start_args("copy", sources, dir / "dest", {{dir / "dest/b.txt", "keep_both"}})),
              "1");
    auto done = h.wait_for_done(1);
    EXPECT_EQ(done[0], R"({"id":1,"ok":true,"cancelled":false,"error":null,"skipped":0})");
    EXPECT_EQ(read_file(dir / "dest/a.txt"), "alpha");
    EXPECT_EQ(read_file(dir / "dest/b.txt"), "old");
    EXPECT_EQ(read_file(dir / "dest/b (2).txt"), "bravo!");
    // One progress event: the first report, with the totals the page sent.
    auto events = h.shell.recorded();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "transfer-progress");
    auto progress = json::parse(events[0].payload).as_object();
    std::vector<std::string> keys;
    for (auto& member : progress)
        keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "done_files", "done_bytes", "total_files", "total_bytes",
                                              "current"}));
    EXPECT_EQ(progress["id"], 1);
    EXPECT_EQ(progress["total_files"], 1);
    EXPECT_EQ(progress["total_bytes"], 2);

    // The next job takes the next id, whatever became of the first; a move takes the sources away.
    EXPECT_EQ(h.text_of("start_transfer", h.start_args("move", {dir / "src/a.txt"}, dir / "dest",
                                                       {{dir / "dest/a.txt", "skip"}})),
              "2");
    EXPECT_EQ(h.wait_for_done(2)[1], R"({"id":2,"ok":true,"cancelled":false,"error":null,"skipped":1})");
    EXPECT_TRUE(test::present(dir / "src/a.txt"));
}

// A remote path is resolved through the saved connections: one that names no saved connection fails
// the plan, and the job ends at once with the same text.
TEST(TransferCommands, RemotePathsNeedASavedConnection) {
    TempDir dir;
    test::write_file(dir / "a.txt", "a");
    TransferHarness h;
    h.shell.dir = dir / "config";
    const std::string refused = "No connection named conn";
    struct Case {
        json::array sources;
        std::string dest;
    } cases[] = {
        {{dir / "a.txt"}, "qv://conn/folder"},
        {{dir / "a.txt", "qv://conn/file"}, dir / "out"},
    };
    std::size_t jobs = 0;
    for (const auto& c : cases) {
        auto plan = h.call("plan_transfer", json::object{{"sources", c.sources}, {"destDir", c.dest}});
        ASSERT_TRUE(plan.answer);
        EXPECT_EQ(plan.answer->kind, Answer::Kind::Failure);
        EXPECT_EQ(plan.answer->text, refused);
        // start_transfer never fails: the job ends at once with the same text.
        EXPECT_EQ(h.text_of("start_transfer", h.start_args("copy", c.sources, c.dest)),
                  std::to_string(++jobs));
        EXPECT_EQ(h.wait_for_done(jobs).back(), R"({"id":)" + std::to_string(jobs) +
                                                    R"(,"ok":false,"cancelled":false,"error":")" + refused +
                                                    R"(","skipped":0})");
    }
    EXPECT_EQ(read_file(dir / "a.txt"), "a");
    // The scheme in capitals is a local path like any other.
    EXPECT_EQ(
        h.text_of("plan_transfer", {{"sources", json::array{dir / "a.txt"}}, {"destDir", "QV://conn/x"}}),
        "Destination is not a directory: QV://conn/x");
}

// A reply that takes its time, as a busy main loop might, then notes how many events had arrived
// by the time the answer went: a job started before its answer would have reported by then.
class OrderReply final : public Reply {
  public:
    explicit OrderReply(test::TestShell& shell) : m_shell(shell) {}
    void send(Answer answer) override {
        std::this_thread::sleep_for(20ms);
        events_before = m_shell.recorded().size();
        this->answer = std::move(answer);
    }
    std::size_t events_before = 0;
    std::optional<Answer> answer;

  private:
    test::TestShell& m_shell;
};

TEST(TransferCommands, TheAnswerComesBeforeAnyEventOfItsJob) {
    TempDir dir;
    TransferHarness h;
    // No sources: the job ends at once, so it would overtake a late answer.
    for (std::uint64_t round = 1; round <= 5; ++round) {
        std::size_t before = h.shell.recorded().size();
        auto reply = std::make_shared<OrderReply>(h.shell);
        ASSERT_TRUE(h.table.dispatch_invoke(
            h.app, Call{"start_transfer", h.start_args("copy", {}, dir.path()), nullptr, reply}));
        ASSERT_TRUE(reply->answer);
        EXPECT_EQ(reply->answer->text, std::to_string(round));
        EXPECT_EQ(reply->events_before, before) << "round " << round;
        EXPECT_EQ(h.wait_for_done(round).back(),
                  R"({"id":)" + std::to_string(round) +
                      R"(,"ok":true,"cancelled":false,"error":null,"skipped":0})");
    }
}

TEST(TransferCommands, CancelOfAnUnknownOrFinishedJobDoesNothing) {
    TempDir dir;
    TransferHarness h;
    EXPECT_EQ(h.text_of("cancel_transfer", {{"id", 42}}), "null");
    EXPECT_EQ(h.text_of("start_transfer", h.start_args("copy", {}, dir.path())), "1");
    h.wait_for_done(1);
    EXPECT_EQ(h.text_of("cancel_transfer", {{"id", 1}}), "null");
    EXPECT_EQ(h.text_of("cancel_transfer", {{"id", 1}}), "null");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(h.shell.recorded().size(), 1u);
}

TEST(TransferCommands, ArgumentsAreReadByTheirKeys) {
    TempDir dir;
    TransferHarness h;
    auto args = h.start_args("copy", {}, dir.path());
    args.erase("totalBytes");
    EXPECT_EQ(
        h.text_of("start_transfer", args),
        "invalid args `totalBytes` for command `start_transfer`: command start_transfer missing required key "
        "totalBytes");
    args = h.start_args("copy", {}, dir.path());
    args["decisions"] = json::object{{"x", 1}};
    EXPECT_TRUE(h.text_of("start_transfer", args)
                    .starts_with("invalid args `decisions` for command `start_transfer`"));
    EXPECT_TRUE(h.text_of("plan_transfer", {{"sources", dir.path()}, {"destDir", dir.path()}})
                    .starts_with("invalid args `sources` for command `plan_transfer`"));
    // Nothing was started by a call that was refused.
    EXPECT_EQ(h.text_of("start_transfer", h.start_args("copy", {}, dir.path())), "1");
}

} // namespace
} // namespace qv
