// A save killed at any moment leaves the old list or the new one, never a torn or empty file.
#include "../fs/fixture.hpp"
#include "conn/store.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace qv::conn {
namespace {

Connections list_of(std::size_t count, std::string_view name) {
    Connections list;
    for (std::size_t i = 0; i < count; ++i) {
        Connection record;
        record.id = "c" + std::to_string(i);
        record.name = std::string(name) + " " + std::string(200, 'x');
        record.kind = "sftp";
        list.push_back(record);
    }
    return list;
}

TEST(ConnectionSave, KilledMidWriteLeavesAWholeFile) {
    test::TempDir dir;
    const auto small = list_of(3, "old");
    const auto large = list_of(1000, "new");
    const std::string path = dir / "connections.json";
    // Kills land anywhere within a few saves' time, so inside writes, flushes and renames alike.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(save_connections(dir.path(), large));
    auto save_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(save_connections(dir.path(), small));
    std::mt19937 random(18);
    int saw_old = 0, saw_new = 0;
    // NOTE: a loaded machine can make the first save in a child slower than the one timed here; while
    // no kill has landed after a whole save yet, the window widens, so both outcomes are reached.
    auto window = 2 * save_time.count() + 1;
    for (int round = 0; round < 200 && (round < 40 || saw_old == 0 || saw_new == 0); ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (bool flip = false;; flip = !flip)
                (void)save_connections(dir.path(), flip ? small : large);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % window));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        auto content = test::read_file(path);
        bool whole_old = content == file_json(small);
        bool whole_new = content == file_json(large);
        ASSERT_TRUE(whole_old || whole_new) << "round " << round << ": " << content.size() << " bytes";
        saw_old += whole_old;
        saw_new += whole_new;
        if (saw_new == 0)
            window = std::min<decltype(window)>(window * 3 / 2 + 1000, 2'000'000);
    }
    // Both outcomes were met, so the kills did land at different moments of the writes.
    EXPECT_GT(saw_old, 0);
    EXPECT_GT(saw_new, 0);
}

} // namespace
} // namespace qv::conn
