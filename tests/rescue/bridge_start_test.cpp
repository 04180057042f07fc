// Starting the bridge: a busy port's text, one server however many starts overlap, and the store's
// items kept as the user left them.
#include "rescue_env.hpp"

#include "rescue/bridge.hpp"
#include "rescue/bridge_file.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <future>

namespace qv {
namespace {

using tcp = boost::asio::ip::tcp;

// The pools hand out raw pointers, so this object has to outlive whatever was started on them. Its
// destructor stops and joins both pools.
struct Pools {
    boost::asio::thread_pool async{2};
    boost::asio::thread_pool blocking{2};
    BridgePools pools() { return {&async, &blocking}; }
};

// A listener on 127.0.0.1 at a port the system picked, held while the object lives.
struct HeldPort {
    // Members are built in the order they are declared: the acceptor is constructed on this
    // context, so the context has to come first.
    boost::asio::io_context context;
    tcp::acceptor acceptor{context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// The temporary lives until the end of the return statement, so the port is read while still held
// and released straight after. The number is merely one that was free a moment ago; nothing
// reserves it for the caller.
std::uint16_t free_port() {
    return HeldPort().port();
}

TEST(BridgeStart, ABusyPortIsRefusedWithTheSystemText) {
    Pools pools;
    HeldPort held;
    // The holder stays alive through the whole test, so this bind meets a port in use. Number 98
    // in the expected text is the Linux value of that error.
    auto bound = bind_bridge(BridgeState{"t", std::make_shared<Store>()}, pools.pools(), held.port());
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message(), "could not listen on 127.0.0.1:" + std::to_string(held.port()) +
                                           ": Address already in use (os error 98)");
}

TEST(BridgeStart, OverlappingStartsStartOneServerAndKeepTheQueue) {
    Pools pools;
    test::StoreEnv env({test::with(test::item_of("k", ItemState::Queued), [](Item& item) {
        item.dest_dir = "/photos";
        item.delete_after = true;
    })});
    // The store is a member of env, so the pointer gets a deleter that does nothing; the default
    // one would delete memory it does not own.
    std::shared_ptr<Store> store(&env.store, [](Store*) {});
    BridgeServices services{store, std::make_shared<Bridge>(), pools.pools()};
    auto port = free_port();
    std::filesystem::path data_dir = env.dir.path();
    auto start = [&] { return start_bridge_on_demand(services, data_dir, port); };
    std::vector<std::future<Result<Bridge::Info>>> starts;
    // The async policy gives each call a thread of its own, so the four starts can overlap. A
    // deferred call would run only inside get(), one after the other.
    for (int i = 0; i < 4; ++i)
        starts.push_back(std::async(std::launch::async, start));
    for (auto& started : starts) {
        auto info = started.get();
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_TRUE(info->running);
        EXPECT_EQ(info->port, port); // a second server would have had to take another port
        // The token is compared with the one kept for the data folder, so all four answers must
        // agree on it and a late start cannot replace it.
        EXPECT_EQ(info->token, ensure_bridge_token(data_dir).value());
        EXPECT_EQ(info->token.size(), 32u);
    }
    // The item must still be queued. Loading the store from its file turns a queued item into a
    // pending one, as the next test shows, so a start must not reload a store that already has its
    // file.
    EXPECT_EQ(test::shown(store->items()),
              test::shown({test::with(test::item_of("k", ItemState::Queued), [](Item& item) {
                  item.dest_dir = "/photos";
                  item.delete_after = true;
              })}));
}

TEST(BridgeStart, AStoreWithoutItsFileLoadsItFirst) {
    Pools pools;
    test::TempDir dir;
    test::write_file(dir / std::string(kStoreFileName),
                     R"([{"media_key":"k","state":"queued","dest_dir":"/p"}])");
    BridgeServices services{std::make_shared<Store>(), std::make_shared<Bridge>(), pools.pools()};
    auto info = start_bridge_on_demand(services, std::filesystem::path(dir.path()), free_port());
    ASSERT_TRUE(info) << info.error().message();
    ASSERT_EQ(services.store->items().size(), 1u);
    EXPECT_EQ(services.store->items()[0].state, ItemState::Pending); // a queue of an earlier run is void
    EXPECT_EQ(services.store->path(), std::filesystem::path(dir / std::string(kStoreFileName)));
}

TEST(BridgeStart, WithoutADataFolderNothingStarts) {
    Pools pools;
    BridgeServices services{std::make_shared<Store>(), std::make_shared<Bridge>(), pools.pools()};
    // The failure stands in for the data folder and its text must come back unchanged. The bridge
    // then still reports that it is not running, with port 0.
    auto info = start_bridge_on_demand(services, fail("unknown path"), std::nullopt);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "unknown path");
    EXPECT_FALSE(services.bridge->info().running);
    EXPECT_EQ(services.bridge->info().port, 0u);
}

} // namespace
} // namespace qv
