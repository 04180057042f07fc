// Dispatch: which thread runs a body, exactly one answer, answer encodings and failures.
#include "test_shell.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

// Covers three encodings at once: a 64-bit integer, an optional that becomes null when empty, and
// a boolean.
struct Payload {
    std::uint64_t id;
    std::optional<std::string> error;
    bool ok;
};
// The JSON texts expected below have their keys in this order, so reordering the list would break
// those comparisons.
BOOST_DESCRIBE_STRUCT(Payload, (), (id, error, ok))

TEST(Dispatcher, SyncRunsInsideTheCallAndAsyncOnAWorker) {
    test::Harness h;
    // A default-constructed id stands for no thread. If the synchronous body never ran,
    // `sync_thread` would therefore differ from the current thread and the check would fail.
    std::thread::id sync_thread, async_thread;
    h.table.sync("s", {}, [&]() -> Result<void> {
        sync_thread = std::this_thread::get_id();
        return {};
    });
    h.table.async("a", {}, [&]() -> Result<void> {
        async_thread = std::this_thread::get_id();
        return {};
    });
    auto reply = std::make_shared<test::RecordingReply>();
    // Goes to the dispatcher directly with its own reply object, because the point is whether the
    // answer is there at the moment of return.
    ASSERT_TRUE(h.table.dispatch_invoke(h.app, Call{"s", boost::json::object{}, nullptr, reply}));
    // A synchronous command has answered before the dispatcher returns.
    EXPECT_EQ(reply->count(), 1u);
    EXPECT_EQ(sync_thread, std::this_thread::get_id());

    auto outcome = h.call("a", boost::json::object{});
    ASSERT_TRUE(outcome.answer);
    // Shows that the body did run. Without this, an untouched `async_thread` would also differ
    // from the current thread and the next check would prove nothing.
    EXPECT_EQ(outcome.answer->text, "null");
    EXPECT_NE(async_thread, std::this_thread::get_id());
}

TEST(Dispatcher, AsyncBindingFailureIsAnsweredByTheTask) {
    test::Harness h;
    // Atomic because the body would set it from a worker while this thread reads it.
    std::atomic<bool> ran = false;
    h.table.async("a", {"n"}, [&](std::uint64_t) -> Result<void> {
        ran = true;
        return {};
    });
    auto outcome = h.call("a", boost::json::object{});
    ASSERT_TRUE(outcome.answer);
    EXPECT_EQ(outcome.answer->text, "invalid args `n` for command `a`: command a missing required key n");
    EXPECT_FALSE(ran);
}

TEST(Dispatcher, EncodesEveryKindOfAnswerForThePage) {
    test::Harness h;
    // The largest u64 has 20 digits, more than a double can hold exactly, so it must be written as
    // an integer throughout.
    h.table.sync("record", {}, []() -> Result<Payload> { return Payload{18446744073709551615ull, std::nullopt, true}; });
    // The zero bytes show that the length is carried along and the data isn't treated as
    // terminated text.
    h.table.async("bytes", {}, []() -> Result<Bytes> { return Bytes{0, 1, 0, 255}; });
    h.table.sync("text", {}, []() -> Result<std::string> { return std::string("a\"b\n\u2028"); });
    h.table.sync("failing", {}, []() -> Result<std::string> { return fail("Nothing selected"); });
    h.table.sync("throwing", {}, []() -> Result<void> { throw std::runtime_error("boom"); });
    // The blocking step takes `n` by value, so it needs nothing from the coroutine's frame while
    // it runs. The coroutine resumes with the result, and 21 comes back as 42.
    h.table.async("co", {"n"}, [&](App& app, std::uint64_t n) -> Task<std::uint64_t> {
        auto doubled = co_await app.runtime().on_blocking([n] { return n * 2; });
        co_return doubled;
    });

    auto record = h.call("record", boost::json::object{});
    EXPECT_EQ(record.answer->text, R"({"id":18446744073709551615,"error":null,"ok":true})");
    auto bytes = h.call("bytes", boost::json::object{});
    EXPECT_EQ(bytes.answer->kind, Answer::Kind::Bytes);
    EXPECT_EQ(bytes.answer->bytes, (Bytes{0, 1, 0, 255}));
    auto text = h.call("text", boost::json::object{});
    // Compared after parsing, so any valid escaping of the quote, the newline and U+2028 is
    // accepted.
    EXPECT_EQ(boost::json::parse(text.answer->text).as_string(), "a\"b\n\u2028");
    auto failing = h.call("failing", boost::json::object{});
    EXPECT_EQ(failing.answer->kind, Answer::Kind::Failure);
    EXPECT_EQ(failing.answer->text, "Nothing selected");
    auto throwing = h.call("throwing", boost::json::object{});
    EXPECT_EQ(throwing.answer->kind, Answer::Kind::Failure);
    // An exception leaving a body becomes a failure with this prefix, whereas the text given to
    // `fail` is passed on as it is.
    EXPECT_EQ(throwing.answer->text, "internal error: boom");
    auto co = h.call("co", boost::json::object{{"n", 21}});
    EXPECT_EQ(co.answer->text, "42");
}

TEST(Dispatcher, ManyConcurrentAsyncCallsEachAnswerOnce) {
    test::Harness h;
    h.table.async("slow", {"n"}, [](std::uint64_t n) -> Result<std::uint64_t> {
        // Sleeps from 0 to 4 milliseconds, so that calls can finish in another order than they
        // were issued.
        std::this_thread::sleep_for(std::chrono::milliseconds(n % 5));
        return n;
    });
    std::vector<std::shared_ptr<test::RecordingReply>> replies;
    for (int i = 0; i < 200; ++i) {
        replies.push_back(std::make_shared<test::RecordingReply>());
        h.table.dispatch_invoke(h.app, Call{"slow", boost::json::object{{"n", i}}, nullptr, replies.back()});
    }
    for (int i = 0; i < 200; ++i) {
        auto answer = replies[i]->wait();
        ASSERT_TRUE(answer);
        // Each reply must hold the number of its own call, which would expose answers swapped
        // between calls.
        EXPECT_EQ(answer->text, std::to_string(i));
    }
    // The counts are read only after the runtime has been stopped, since a second answer could
    // otherwise arrive after its reply was checked.
    h.runtime.stop();
    for (auto& reply : replies)
        EXPECT_EQ(reply->count(), 1u);
}

TEST(Dispatcher, RegistrationRefusesMismatchedKeysAndDuplicates) {
    CommandTable table;
    // One key but a body without parameters. The mismatch is reported at registration, before any
    // call.
    EXPECT_THROW(table.sync("x", {"a"}, []() -> Result<void> { return {}; }), std::logic_error);
    table.sync("y", {"a"}, [](std::string) -> Result<void> { return {}; });
    // Key and parameter agree here, so the repeated name is the only reason left to throw.
    EXPECT_THROW(table.sync("y", {"a"}, [](std::string) -> Result<void> { return {}; }), std::logic_error);
}

TEST(Events, NamesAndPayloads) {
    test::Harness h;
    h.app.emit("find-hits", Payload{1, std::nullopt, false});
    h.app.emit("bad name", Payload{2, std::nullopt, false});
    h.app.emit("transfer/done:x_1", Payload{3, std::string("x"), true});
    // The name with a space is dropped without an exception, and the events around it keep their
    // order. The payloads with ids 1 and 3 remain.
    ASSERT_EQ(h.shell.events.size(), 2u);
    EXPECT_EQ(h.shell.events[0].name, "find-hits");
    EXPECT_EQ(h.shell.events[0].payload, R"({"id":1,"error":null,"ok":false})");
    EXPECT_EQ(h.shell.events[1].name, "transfer/done:x_1");
    for (const char* name : {"", "a b", "a.b", "é", "a\n"})
        EXPECT_FALSE(is_valid_event_name(name)) << name;
}

TEST(JobTable, IdsFromOneAndIndependentCounters) {
    StateObjects state;
    EXPECT_EQ(state.transfers.next_id(), 1u);
    EXPECT_EQ(state.transfers.next_id(), 2u);
    EXPECT_EQ(state.finds.next_id(), 1u);
    // The flag is shared with the table: cancelling by id sets it, and the running job sees that
    // through its own pointer.
    auto flag = state.finds.add(1);
    state.finds.cancel(99); // unknown: nothing happens
    EXPECT_FALSE(flag->load());
    state.finds.cancel(1);
    EXPECT_TRUE(flag->load());
    // Adding an id again gives a fresh flag, so an earlier cancellation doesn't carry over.
    auto replaced = state.finds.add(1);
    EXPECT_FALSE(replaced->load());
}

} // namespace
} // namespace qv
