// The search's events and commands: batching and throttling on a fake clock, ids, cancelling, the
// order of answer and events through the dispatcher, and the reading of `Query`.
#include "../app/test_shell.hpp"
#include "app/command_groups.hpp"
#include "app/commands_find.hpp"
#include "tree.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <deque>
#include <thread>

namespace qv {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using find::FindHit;
using test::Tree;

// Records every event as one line of text.
class RecordingEvents final : public find::FindEvents {
public:
    // Two hits of search 7 read as "hits 7: a b", so a test sees which hits shared a batch as well
    // as their order.
    void hits(const find::FindHits& event) override {
        std::string line = "hits " + std::to_string(event.id) + ":";
        for (const auto& hit : event.hits)
            line += " " + hit.name;
        record(line);
    }
    void progress(const find::FindProgress& event) override {
        record("progress " + std::to_string(event.id) + ": " + std::to_string(event.scanned) + " " +
               event.current);
    }
    // Kept as the serialized JSON, so the expected texts also fix the key names, their order and
    // the nulls.
    void done(const find::FindDone& event) override { record(json::serialize(json::value_from(event))); }

    // Returns a copy made under the lock, so the caller can compare it while further events are
    // being recorded.
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    void record(std::string line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A clock that stands still until the test moves it.
struct FakeClock {
    // Shared with each function that clock() hands out, so at() also moves the clocks a reporter
    // or search already holds. It starts at the epoch, which is 0 ms for at().
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>();
    find::Clock clock() const {
        return [now = now] { return *now; };
    }
    // Sets an absolute time, not a step forward: at(50) after at(10) means 50 ms, not 60.
    void at(std::chrono::milliseconds ms) { *now = std::chrono::steady_clock::time_point(ms); }
};

FindHit hit_named(std::string name) {
    FindHit hit;
    hit.name = std::move(name);
    return hit;
}

// Plays timed steps into a reporter made at 0 ms and compares the events it sends. Hits are held
// until 100 ms have passed since the start or the last batch; progress has its own interval of 120
// ms.
TEST(FindReporter, BatchesHitsAndProgressThenSaysDone) {
    enum class Do { Hit, Progress, Finish };
    struct Step {
        int at_ms;
        Do what;
        std::string name = {};
    };
    // The counts come from the outcome given to finish(), not from the steps: the batching case
    // feeds five hits and still reports 2 found.
    const std::string done_ok =
        R"({"id":7,"scanned":4,"found":2,"capped":false,"cancelled":false,"error":null})";
    // In the batching case `a` at 10 ms waits, `b` at 100 ms sends both, `c` at 150 ms waits
    // again, `d` at 200 ms sends the second batch, and finish() flushes `e` before the done event.
    // In the progress case the calls at 119 and 200 ms are dropped, so the counts sent are 2 (at
    // 120 ms) and 4 (at 240 ms). Finishing flushes hits but not a dropped progress, as the first
    // case shows.
    struct Case {
        std::string label;
        std::vector<Step> steps;
        find::SearchOutcome outcome;
        std::vector<std::string> events;
    } cases[] = {
        {"nothing found sends only done",
         {{10, Do::Progress}, {119, Do::Progress}, {130, Do::Finish}},
         find::SearchCounts{4, 2, false},
         {done_ok}},
        {"hits of the first 100 ms go out together before done",
         {{10, Do::Hit, "a"}, {50, Do::Hit, "b"}, {99, Do::Hit, "c"}, {99, Do::Finish}},
         find::SearchCounts{4, 2, false},
         {"hits 7: a b c", done_ok}},
        {"batches at most every 100 ms, the rest flushed",
         {{10, Do::Hit, "a"},
          {100, Do::Hit, "b"},
          {150, Do::Hit, "c"},
          {200, Do::Hit, "d"},
          {250, Do::Hit, "e"},
          {260, Do::Finish}},
         find::SearchCounts{4, 2, false},
         {"hits 7: a b", "hits 7: c d", "hits 7: e", done_ok}},
        {"progress at most every 120 ms",
         {{119, Do::Progress},
          {120, Do::Progress},
          {200, Do::Progress},
          {240, Do::Progress},
          {300, Do::Finish}},
         find::SearchCounts{4, 2, false},
         {"progress 7: 2 /top/folder", "progress 7: 4 /top/folder", done_ok}},
        {"a cancelled search still flushes, and reports no counts",
         {{10, Do::Hit, "a"}, {20, Do::Finish}},
         fail(Error::cancelled()),
         {"hits 7: a", R"({"id":7,"scanned":0,"found":0,"capped":false,"cancelled":true,"error":null})"}},
        {"a failed search reports its text",
         {{0, Do::Finish}},
         fail("/nope isn't a folder here"),
         {R"({"id":7,"scanned":0,"found":0,"capped":false,"cancelled":false,"error":"/nope isn't a folder here"})"}},
        {"a capped search says so",
         {{0, Do::Finish}},
         find::SearchCounts{9, 5000, true},
         {R"({"id":7,"scanned":9,"found":5000,"capped":true,"cancelled":false,"error":null})"}},
    };
    // CountedEntry takes this by address, so it lives outside the loops. It is the text the
    // progress events show, without the entry's own name.
    const std::string folder = "/top/folder";
    for (const auto& c : cases) {
        FakeClock clock;
        RecordingEvents events;
        // Made before the clock is moved, so its intervals count from 0 ms.
        find::FindReporter reporter(7, events, clock.clock());
        std::uint64_t scanned = 0;
        for (const auto& step : c.steps) {
            clock.at(std::chrono::milliseconds(step.at_ms));
            switch (step.what) {
            case Do::Hit:
                reporter.on_find_hit(hit_named(step.name));
                break;
            case Do::Progress:
                // The count grows on each call, sent or not, which is why the recorded numbers
                // skip.
                reporter.on_find_progress(++scanned, find::CountedEntry(&folder, "entry"));
                break;
            case Do::Finish:
                reporter.finish(c.outcome);
                break;
            }
        }
        EXPECT_EQ(events.lines(), c.events) << c.label;
    }
}

// Jobs wait here until the test runs them, so the order of starts and runs is the test's.
struct ManualPool {
    std::deque<std::function<void()>> jobs;
    // The returned function keeps a pointer to this pool, so the pool must outlive and stay in
    // place for whoever posts to it.
    std::function<void(std::function<void()>)> post() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    // Runs jobs in the order they were posted. Each is taken out of the queue before it runs, so a
    // job may post another, which then runs in the same call.
    void run_all() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

struct Starter {
    Finds finds;
    ManualPool pool;
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    FakeClock clock;

    // Stands in for the dispatcher: it takes the answer, then runs `then`, which posts the search
    // to the pool. A query that fails to compile has no `then`, so nothing is posted. The search
    // itself waits for run_all().
    AnswerThen<std::uint64_t> start(const find::Query& query) {
        auto started = start_find(finds, query, FindLaunch{events, clock.clock(), pool.post()});
        if (started.then)
            started.then();
        return started;
    }
};

find::Query query_of(std::string root, std::string name, bool regex = false) {
    find::Query query;
    query.root = std::move(root);
    query.name = std::move(name);
    query.regex = regex;
    return query;
}

// Ids are taken after the patterns compile. The broken name gets none, the first good query gets
// 1, the good query `x` gets 2, the broken text gets none, and the last query gets 3.
TEST(FindStart, IdsCountFromOneAndAFailedCompileTakesNone) {
    Tree tree;
    tree.file("a.txt");
    Starter s;
    auto bad = s.start(query_of(tree.root(), "(", true));
    ASSERT_FALSE(bad.answer);
    EXPECT_EQ(bad.answer.error().message(), "\u201C(\u201D isn't a valid regular expression");
    EXPECT_FALSE(bad.then);
    EXPECT_TRUE(s.pool.jobs.empty());
    auto first = s.start(query_of(tree.root(), "a.txt"));
    s.pool.run_all();
    // This start succeeds, so its job stays queued until the later run_all(); the variable is then
    // reused for the query that fails.
    auto also_bad = s.start(query_of(tree.root(), "x", false));
    // Here the name is empty and the text is the broken expression, so both patterns are shown to
    // be checked before an id is given.
    also_bad = s.start([&] {
        auto q = query_of(tree.root(), "");
        q.text = "(";
        q.regex = true;
        return q;
    }());
    ASSERT_FALSE(also_bad.answer);
    auto second = s.start(query_of(tree.root(), "a.txt"));
    s.pool.run_all();
    ASSERT_TRUE(first.answer);
    EXPECT_EQ(*first.answer, 1u);
    // The bad text took no id, but the good query before it did.
    ASSERT_TRUE(second.answer);
    EXPECT_EQ(*second.answer, 3u);
}

// Both searches start before either job runs, so the first is already cancelled when its turn
// comes.
TEST(FindStart, ASecondStartCancelsTheFirst) {
    Tree tree;
    tree.file("a.txt");
    tree.file("b.txt");
    Starter s;
    auto first = s.start(query_of(tree.root(), "*.txt"));
    auto second = s.start(query_of(tree.root(), "a.txt"));
    ASSERT_TRUE(first.answer && second.answer);
    // Cancelling does not remove the queued job. It still runs and sends its done event, with zero
    // counts and no hits, so each answered id gets an end.
    ASSERT_EQ(s.pool.jobs.size(), 2u);
    s.pool.run_all();
    EXPECT_EQ(s.events->lines(),
              (std::vector<std::string>{
                  R"({"id":1,"scanned":0,"found":0,"capped":false,"cancelled":true,"error":null})",
                  "hits 2: a.txt",
                  R"({"id":2,"scanned":3,"found":1,"capped":false,"cancelled":false,"error":null})",
              }));
    // A finished search is forgotten: cancelling it later changes nothing for the next one.
    s.finds.cancel(2);
    // Id 2 has ended, so the cancel above must not carry over to this search: it gets id 3 and
    // finishes uncancelled.
    auto third = s.start(query_of(tree.root(), "b.txt"));
    s.pool.run_all();
    EXPECT_EQ(s.events->lines().back(),
              R"({"id":3,"scanned":3,"found":1,"capped":false,"cancelled":false,"error":null})");
}

// The root is not checked while the query is compiled. The start therefore succeeds with an id,
// and the failure arrives later in the done event, unlike a bad pattern, which fails the answer
// itself.
TEST(FindStart, ARootThatIsNotAFolderAnswersAnIdThenReportsItsError) {
    Tree tree;
    std::string file = tree.file("a.txt");
    Starter s;
    auto started = s.start(query_of(file, ""));
    ASSERT_TRUE(started.answer);
    s.pool.run_all();
    EXPECT_EQ(s.events->lines(),
              (std::vector<std::string>{
                  R"({"id":1,"scanned":0,"found":0,"capped":false,"cancelled":false,"error":")" + file +
                  R"( isn't a folder here"})"}));
}

// A reply that takes its time, as a busy main loop might, then notes how many events the shell
// had recorded by the time the answer went: a worker started before the answer would have
// reported by then.
class OrderReply final : public Reply {
public:
    explicit OrderReply(test::TestShell& shell) : m_shell(shell) {}
    // The sleep comes before the count, so an event from a worker started too early has time to be
    // recorded and raise events_before.
    void send(Answer answer) override {
        std::this_thread::sleep_for(20ms);
        events_before = m_shell.recorded().size();
        this->answer = std::move(answer);
        ++answers;
    }
    std::size_t events_before = 0;
    std::optional<Answer> answer;
    // Lets the test tell one answer from none or several, and is checked before `answer` is
    // dereferenced.
    int answers = 0;

private:
    test::TestShell& m_shell;
};

struct FindHarness : test::Harness {
    FindHarness() { register_find_commands(table); }

    // Waits until `count` "find-done" events have arrived; generous, not a timing assertion.
    std::vector<test::TestShell::Event> wait_for_done(std::size_t count) {
        // Polls every 5 ms, up to 2000 times, so it gives up after roughly 10 seconds.
        for (int i = 0; i < 2000; ++i) {
            auto events = shell.recorded();
            // Counts over everything recorded since the harness was made, so callers pass a
            // running total and not the number of new events.
            auto done =
                std::count_if(events.begin(), events.end(), [](auto& e) { return e.name == "find-done"; });
            if (static_cast<std::size_t>(done) >= count)
                return events;
            std::this_thread::sleep_for(5ms);
        }
        // Marks the test as failed but still returns what there is, so the caller goes on and its
        // own checks run too.
        ADD_FAILURE() << "no find-done";
        return shell.recorded();
    }
    // A derived destructor runs before its base's, so the runtime is stopped while the shell and
    // the rest of the harness still exist.
    ~FindHarness() { runtime.stop(); }
};

TEST(FindCommands, TheAnswerComesBeforeAnyEventOfItsSearch) {
    Tree tree;
    std::string file = tree.file("a.txt");
    FindHarness h;
    // A root that is no folder ends at once, so its worker would overtake a late answer.
    for (std::uint64_t round = 1; round <= 5; ++round) {
        // Exact because the previous round waited for its done event; otherwise a late event could
        // be mistaken for one of this round.
        std::size_t before = h.shell.recorded().size();
        auto reply = std::make_shared<OrderReply>(h.shell);
        json::object args{{"query", json::object{{"root", file}}}};
        // Dispatched directly so that the test's own reply object receives the answer. The next
        // check relies on the reply being sent before dispatch_invoke returns.
        ASSERT_TRUE(h.table.dispatch_invoke(h.app, Call{"find_start", args, nullptr, reply}));
        ASSERT_EQ(reply->answers, 1);
        EXPECT_EQ(reply->answer->text, std::to_string(round));
        EXPECT_EQ(reply->events_before, before) << "round " << round;
        h.wait_for_done(round);
    }
}

TEST(FindCommands, ASearchThroughTheWindowShell) {
    Tree tree;
    tree.file("docs/report.pdf", "x");
    tree.file("docs/notes.txt", "y");
    FindHarness h;
    // The upper-case pattern must find `report.pdf`, so name matching ignores case. The root is
    // `docs`, which also becomes the hit's `dir`.
    auto outcome = h.call(
        "find_start", json::object{{"query", json::object{{"root", tree.path("docs")}, {"name", "*.PDF"}}}});
    ASSERT_TRUE(outcome.answer);
    EXPECT_EQ(outcome.answer->text, "1");
    auto events = h.wait_for_done(1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "find-hits");
    auto hits = json::parse(events[0].payload).as_object();
    EXPECT_EQ(hits["id"], 1);
    auto& hit = hits["hits"].as_array().at(0).as_object();
    std::vector<std::string> keys;
    for (auto& member : hit)
        keys.emplace_back(member.key());
    // A Boost.JSON object keeps its members in insertion order, so this compares the order of the
    // keys too.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "dir", "name", "is_dir", "size", "mtime_ms"}));
    EXPECT_EQ(hit["path"].as_string(), tree.path("docs/report.pdf"));
    EXPECT_EQ(hit["dir"].as_string(), tree.path("docs"));
    EXPECT_EQ(hit["name"], "report.pdf");
    EXPECT_EQ(hit["is_dir"], false);
    // The file was written with the single byte `x`.
    EXPECT_EQ(hit["size"], 1);
    EXPECT_EQ(events[1].name, "find-done");
    EXPECT_EQ(events[1].payload,
              R"({"id":1,"scanned":3,"found":1,"capped":false,"cancelled":false,"error":null})");

    // An id that was never given out is not an error: the answer is null and no event follows.
    auto cancel = h.call("find_cancel", json::object{{"id", 99}});
    ASSERT_TRUE(cancel.answer);
    EXPECT_EQ(cancel.answer->text, "null");
    EXPECT_EQ(h.shell.recorded().size(), 2u);
}

// The failure is the command's answer. No event is sent, not even a done event, and the root `/`
// is not searched.
TEST(FindCommands, CompileFailuresStartNothing) {
    FindHarness h;
    auto outcome = h.call(
        "find_start", json::object{{"query", json::object{{"root", "/"}, {"name", "("}, {"regex", true}}}});
    ASSERT_TRUE(outcome.answer);
    EXPECT_EQ(outcome.answer->kind, Answer::Kind::Failure);
    EXPECT_EQ(outcome.answer->text, "\u201C(\u201D isn't a valid regular expression");
    EXPECT_TRUE(h.shell.recorded().empty());
}

TEST(FindCommands, ReadingTheQuery) {
    Tree tree;
    FindHarness h;
    // Every refusal names the argument and the command first, so the cases hold only the part that
    // differs.
    const std::string frame = "invalid args `query` for command `find_start`: ";
    struct Case {
        // The limits are tested from both sides: 4294967295 is the largest 32-bit day count and is
        // accepted, one more is refused. The array form gives the fields by position and needs all
        // nine, so three and ten elements are both refused.
        std::string label;
        json::value query;
        std::optional<std::string> error; // none: accepted
    } cases[] = {
        {"only the root", json::object{{"root", tree.root()}}, std::nullopt},
        {"unknown keys are ignored", json::object{{"root", tree.root()}, {"colour", "red"}}, std::nullopt},
        {"nulls for the optional numbers",
         json::object{{"root", tree.root()}, {"min_bytes", nullptr}, {"within_days", nullptr}}, std::nullopt},
        {"the largest day count", json::object{{"root", tree.root()}, {"within_days", 4294967295u}},
         std::nullopt},
        {"the array form", json::array{tree.root(), "", "", false, false, false, nullptr, nullptr, nullptr},
         std::nullopt},
        {"no root", json::object{{"name", "x"}}, "missing field `root`"},
        {"a null name", json::object{{"root", "/"}, {"name", nullptr}},
         "invalid type: null, expected a string"},
        {"a string for a boolean", json::object{{"root", "/"}, {"regex", "true"}},
         "invalid type: string \"true\", expected a boolean"},
        {"a negative size", json::object{{"root", "/"}, {"min_bytes", -1}},
         "invalid value: integer `-1`, expected u64"},
        {"a fraction for a size", json::object{{"root", "/"}, {"max_bytes", 1.5}},
         "invalid type: floating point `1.5`, expected u64"},
        {"too many days", json::object{{"root", "/"}, {"within_days", 4294967296u}},
         "invalid value: integer `4294967296`, expected u32"},
        {"a short array", json::array{"/", "", ""},
         "invalid length 3, expected struct Query with 9 elements"},
        {"a long array", json::array{"/", "", "", false, false, false, nullptr, nullptr, nullptr, 1},
         "invalid length 10, expected struct Query with 9 elements"},
        {"not a record", json::value("/"), "invalid type: string \"/\", expected a map"},
    };
    // Grows with accepted queries alone, since a refused one sends no done event to wait for.
    std::size_t done = 0;
    for (const auto& c : cases) {
        auto outcome = h.call("find_start", json::object{{"query", c.query}});
        ASSERT_TRUE(outcome.answer) << c.label;
        if (c.error) {
            EXPECT_EQ(outcome.answer->text, frame + *c.error) << c.label;
            continue;
        }
        EXPECT_EQ(outcome.answer->kind, Answer::Kind::Json) << c.label << ": " << outcome.answer->text;
        // Waiting here lets each search end before the next start, which would otherwise cancel
        // it.
        h.wait_for_done(++done);
    }
    // A missing argument gets the same opening as a malformed one, followed by its own text.
    auto missing = h.call("find_start", json::object{});
    EXPECT_EQ(missing.answer->text, frame + "command find_start missing required key query");
}

} // namespace
} // namespace qv
