// The bridge's connection table when full: the connection that has waited longest for its client
// gives way, one being served never does, and one that gave way cannot start serving.
#include "rescue/bridge_connections.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

struct Table {
    ConnectionTable table{3};
    std::vector<int> closed;
    ConnectionTable::Clock::time_point start = ConnectionTable::Clock::now();

    std::optional<ConnectionTable::Id> admit(int name, std::chrono::seconds at) {
        return table.admit([this, name] { closed.push_back(name); }, start + at);
    }
};

TEST(ConnectionTable, WhenFullTheLongestWaitingGivesWay) {
    Table t;
    auto a = t.admit(1, 0s);
    auto b = t.admit(2, 1s);
    auto c = t.admit(3, 2s);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(t.closed.empty());
    // The oldest one is being served; of the waiting ones, b has waited longest.
    EXPECT_TRUE(t.table.serving(*a));
    auto d = t.admit(4, 3s);
    ASSERT_TRUE(d);
    EXPECT_EQ(t.closed, std::vector<int>{2});
    EXPECT_FALSE(t.table.serving(*b)) << "a connection that gave way never serves";
    EXPECT_EQ(t.table.size(), 3u);
    // a waits again from 4 s on: c (2 s) is now the one waiting longest.
    t.table.waiting(*a, t.start + 4s);
    ASSERT_TRUE(t.admit(5, 5s));
    EXPECT_EQ(t.closed, (std::vector<int>{2, 3}));
    // The ones that gave way leave the table when they end; nothing is closed twice.
    t.table.remove(*b);
    t.table.remove(*c);
    EXPECT_EQ(t.table.size(), 3u);
    EXPECT_EQ(t.closed, (std::vector<int>{2, 3}));
}

TEST(ConnectionTable, WhenEveryConnectionIsServedTheNewOneIsRefused) {
    Table t;
    std::vector<ConnectionTable::Id> ids;
    for (int i = 0; i < 3; ++i) {
        auto id = t.admit(i, std::chrono::seconds(i));
        ASSERT_TRUE(id);
        ASSERT_TRUE(t.table.serving(*id));
        ids.push_back(*id);
    }
    EXPECT_FALSE(t.admit(9, 9s));
    EXPECT_TRUE(t.closed.empty());
    t.table.remove(ids[1]);
    EXPECT_TRUE(t.admit(10, 10s));
    EXPECT_TRUE(t.closed.empty());
}

} // namespace
} // namespace qv
