// Times start_transfer (through the dispatcher, events included) against cp -r: one 2 GiB file and 20,000
// small files. Usage: bench_copy [folder on the disk to measure, default the temporary folder].
#include "app/app.hpp"
#include "app/command_groups.hpp"
#include "app/commands.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Sets the loop in best_ms and is printed in main's summary, so the number shown is the number
// run.
constexpr int kRuns = 5;

// Counts "transfer-done" events so the bench can wait for a job's end.
class DoneShell final : public qv::Shell {
  public:
    // The payload and the count change under one lock, so wait_for can't pair a new count with an
    // old payload. Events other than "transfer-done" are dropped before the lock is taken.
    void emit(std::string_view event, std::string payload) override {
        if (event != "transfer-done")
            return;
        std::lock_guard lock(m_mutex);
        m_last = std::move(payload);
        ++m_done;
        m_changed.notify_all();
    }
    void run_on_main(std::function<void()> work) override { work(); }
    qv::Result<std::filesystem::path> config_dir() override { return std::filesystem::temp_directory_path(); }
    qv::Result<std::filesystem::path> data_dir() override { return std::filesystem::temp_directory_path(); }

    // `count` is a total since the shell was made, not a number of new events. The predicate is
    // tested before sleeping, so a job that ended before this call isn't missed. The payload
    // returned is that of job `count` only while jobs run one at a time, as Program::copy runs
    // them.
    std::string wait_for(int count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done >= count; });
        return m_last;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_done = 0;
    std::string m_last;
};

// Whether a copy worked is read from its "transfer-done" event, so the direct answer to
// start_transfer can be dropped.
class IgnoredReply final : public qv::Reply {
  public:
    void send(qv::Answer) override {}
};

// `app` is built from references to the three members above it, so they must stay declared first;
// being destroyed in reverse order, they also outlive it.
struct Program {
    DoneShell shell;
    qv::Runtime runtime;
    qv::StateObjects state;
    qv::App app{shell, runtime, state};
    qv::CommandTable table;
    int jobs = 0;
    Program() { qv::register_transfer_commands(table); }

    void copy(const std::string& source, const std::string& dest) {
        // No decisions are needed because best_ms empties the destination before each run, so no
        // file is there to conflict with.
        boost::json::object args{{"op", "copy"},    {"sources", boost::json::array{source}},
                                 {"destDir", dest}, {"decisions", boost::json::object{}},
                                 {"totalFiles", 0}, {"totalBytes", 0}};
        table.dispatch_invoke(
            app, qv::Call{"start_transfer", std::move(args), nullptr, std::make_shared<IgnoredReply>()});
        // The first copy waits for a total of 1, the second for 2, and so on, so the end of an
        // earlier job can't satisfy a later wait.
        std::string done = shell.wait_for(++jobs);
        if (done.find("\"ok\":true") == std::string::npos) {
            std::fprintf(stderr, "transfer failed: %s\n", done.c_str());
            std::exit(1);
        }
    }
};

void shell_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Writes everything out and drops the page cache where this user may; answers whether it could.
bool settle() {
    ::sync();
    // The sync comes first because the kernel drops only clean pages; unwritten ones would stay
    // cached. Opening this file for writing normally takes root, and without it the benchmark goes
    // on with a warm cache.
    std::ofstream drop("/proc/sys/vm/drop_caches");
    if (!drop)
        return false;
    // The value 3 frees cached directory entries and inodes as well as file pages, which matters
    // for the many small files.
    drop << "3\n";
    // Flushing hands the text to the kernel now, so a refused write shows in the stream state
    // returned below.
    drop.flush();
    return static_cast<bool>(drop);
}

// One 1 MiB block is filled once and written as often as needed: 2,048 times for the 2 GiB file,
// or just its first 100 bytes for a 100-byte file.
void write_file(const std::string& path, std::size_t size, unsigned seed) {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed open skips the loop and is reported by the check after it, together with a failed
    // close.
    for (std::size_t done = 0; fd >= 0 && done < size;) {
        std::size_t n = std::min(block.size(), size - done);
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            std::perror(path.c_str());
            std::exit(1);
        }
        done += n;
    }
    // The close is checked too, since some file systems report a delayed write error only then.
    if (fd < 0 || ::close(fd) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// Best of kRuns, in milliseconds; the destination is emptied and the disk settled before each run.
template <class F> double best_ms(const std::string& dest, bool& cold, F run) {
    double best = 1e18;
    for (int i = 0; i < kRuns; ++i) {
        std::filesystem::remove_all(dest);
        std::filesystem::create_directories(dest);
        // Settling follows the removal, so the disk work of emptying the folder is written out
        // before the clock starts.
        cold = settle();
        auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// A ratio below 1 means start_transfer was faster: 1100 ms against 1000 ms prints 1.10. The target
// is only printed; missing it doesn't change the exit status.
void report(const char* what, double ours, double theirs, double target) {
    std::printf("%-22s start_transfer %9.1f ms   cp -r %9.1f ms   ratio %.2f (target <= %.1f)\n", what, ours,
                theirs, ours / theirs, target);
}

} // namespace

int main(int argc, char** argv) {
    std::string parent = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    // mkdtemp replaces the six X's in place, so this string must be writable and holds the real
    // folder name afterwards.
    std::string base = parent + "/qv-bench-copy-XXXXXX";
    if (!::mkdtemp(base.data()))
        return 1;
    const std::string big = base + "/big.bin";
    const std::string small = base + "/small";
    std::printf("making one 2 GiB file and 20,000 small files in %s\n", base.c_str());
    // The cast makes the shift happen in std::size_t; 2 << 30 doesn't fit in a 32-bit int.
    write_file(big, std::size_t(2) << 30, 1);
    for (int d = 0; d < 20; ++d) {
        std::string folder = small + "/d" + std::to_string(d);
        std::filesystem::create_directories(folder);
        // Sizes run from 100 bytes up to at most 8,099 and wrap round: file 216 gets 100 + 7992 =
        // 8092 bytes, file 217 gets 100 + 29 = 129.
        for (int i = 0; i < 1000; ++i)
            write_file(folder + "/f" + std::to_string(i) + ".txt", 100 + (i * 37) % 8000, i);
    }

    // One Program serves both cases, so its setup isn't timed and its job count carries on from
    // the big file to the small ones.
    Program program;
    const std::string ours = base + "/ours";
    const std::string theirs = base + "/theirs";
    bool cold = false;
    double big_ours = best_ms(ours, cold, [&] { program.copy(big, ours); });
    // The time for cp includes starting the shell and the process.
    double big_cp = best_ms(theirs, cold, [&] { shell_command("cp -r '" + big + "' '" + theirs + "/'"); });
    double small_ours = best_ms(ours, cold, [&] { program.copy(small, ours); });
    double small_cp =
        best_ms(theirs, cold, [&] { shell_command("cp -r '" + small + "' '" + theirs + "/'"); });

    std::printf("page cache: %s; best of %d runs each\n",
                cold ? "dropped before every run" : "warm (cannot drop it here)", kRuns);
    report("one 2 GiB file", big_ours, big_cp, 1.1);
    report("20,000 small files", small_ours, small_cp, 1.3);
    std::filesystem::remove_all(base);
    return 0;
}
