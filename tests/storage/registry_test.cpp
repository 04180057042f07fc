// The registry's generations and evictions, and what a failed transport does to a cached back-end.
#include "conn/remote.hpp"
#include "storage/layer_error.hpp"
#include "storage/local.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

// Checks how a cache of open back-ends behaves when its connection changes or its transport
// breaks. Two tests drive the registry directly: a lookup hands out a generation, an insert has to
// present it again, and a drop in between makes it stale. The last test goes through the resolver,
// whose callback returns a chosen error, and then looks whether the cached entry survived. Local
// back-ends stand in for remote ones, since only the identity of the pointer matters here.
std::shared_ptr<storage::Storage> some_backend() {
    return std::shared_ptr<storage::Storage>(storage::local_storage());
}

TEST(Registry, ABackendOpenedBeforeASaveIsNotKept) {
    Registry registry;
    auto before = registry.find("box");
    ASSERT_FALSE(before.storage);
    registry.drop("box"); // the connection is saved while the first use still opens it
    // The drop moved the id on, so the generation read before it no longer matches and the insert
    // is refused. Otherwise a back-end opened with the old settings would be cached after the
    // save.
    EXPECT_FALSE(registry.insert("box", some_backend(), before.generation));
    EXPECT_FALSE(registry.find("box").storage);

    auto now = registry.find("box");
    EXPECT_TRUE(registry.insert("box", some_backend(), now.generation));
    EXPECT_TRUE(registry.find("box").storage);
    EXPECT_FALSE(registry.find("Box").storage) << "ids differ by letter case";
}

TEST(Registry, EvictsOnlyTheBackEndThatFailed) {
    Registry registry;
    auto failed = some_backend();
    auto newer = some_backend();
    ASSERT_TRUE(registry.insert("box", newer, registry.find("box").generation));
    // Eviction compares pointers, so a late failure report for an old back-end cannot throw out
    // its replacement.
    registry.evict("box", failed); // another caller already replaced it
    EXPECT_EQ(registry.find("box").storage, newer);
    registry.evict("box", newer);
    EXPECT_FALSE(registry.find("box").storage);
}

TEST(WithPlace, ATransportFailureDropsTheBackEndAndOnlyReadsRunAgain) {
    // With no connection saved under this folder, reopening fails with a message that differs from
    // the transport error.
    const std::filesystem::path nowhere = std::filesystem::temp_directory_path() / "qv-no-connections-here";
    const Error lost = storage::transport_error(storage::LayerFailure("read"), true);
    struct Case {
        conn::Replay replay;
        int runs;
        std::string answer;
    } cases[] = {
        // The replay opens the connection again: here it is not saved, so that is the answer.
        {conn::Replay::Yes, 1, "No connection named box"},
        {conn::Replay::No, 1, lost.message()},
    };
    for (const auto& c : cases) {
        Registry registry;
        ASSERT_TRUE(registry.insert("box", some_backend(), registry.find("box").generation));
        // The count is 1 even with a replay, because reopening fails before the callback is
        // reached again; only the message tells the two cases apart.
        int runs = 0;
        auto result =
            conn::Resolver(nowhere, registry)
                .with_place<int>("qv://box/a", c.replay, [&](storage::Storage&, const Place&) -> Result<int> {
                    ++runs;
                    return std::unexpected(lost);
                });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.answer);
        EXPECT_EQ(runs, c.runs);
        EXPECT_FALSE(registry.find("box").storage) << "a broken back-end is not handed out again";
    }

    Registry registry;
    auto kept = some_backend();
    // An id that was never dropped accepts generation 0.
    ASSERT_TRUE(registry.insert("box", kept, 0));
    auto refused = conn::Resolver(nowhere, registry)
                       .with_place<int>("qv://box/a", conn::Replay::Yes,
                                        [](storage::Storage&, const Place&) -> Result<int> {
                                            return std::unexpected(storage::layer_error(
                                                storage::LayerFailure("stat", storage::LayerKind::NotFound)));
                                        });
    ASSERT_FALSE(refused);
    EXPECT_EQ(registry.find("box").storage, kept) << "an answer from the server keeps the back-end";
}

} // namespace
} // namespace qv
