// Remote jobs beyond the matrix: a cancel between chunks, a server that dies mid-transfer, the
// remote progress interval, two connections to one server, and keep_both with no name left.
#include "../update/process.hpp"
#include "remote_env.hpp"
#include "transfer_fixture.hpp"
#include "xfer/remote_transfer.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <signal.h>

namespace qv {
namespace {

using test::Kind;
namespace stdfs = std::filesystem;

constexpr std::size_t kMiB = 1 << 20;

std::string big_content(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
    return bytes;
}

xfer::TransferJob job_of(const std::string& op, const std::string& source, const std::string& dest,
                         std::map<std::string, xfer::Decision> decisions = {}) {
    xfer::TransferJob job;
    job.id = 7;
    job.op = xfer::operation_from_text(op);
    job.sources = {source};
    job.dest_dir = dest;
    job.decisions = std::move(decisions);
    return job;
}

xfer::Clock real_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

// The job run straight on this thread, with its events recorded.
void run(test::RemoteEnv& env, const xfer::TransferJob& job, test::RecordingTransferEvents& events,
         xfer::Clock clock = real_clock()) {
    xfer::run_remote_transfer(job, events, std::move(clock), xfer::Connections{env.config, *env.h.app.registry()});
}

// A cancel seen between two chunks ends the job as cancelled: an overwritten target keeps its old
// content, nothing is left beside it, and a moved source stays. A cancel that comes with the very
// last progress report, once every byte was written, still ends the job as cancelled and puts
// nothing in place: a job that says cancelled never delivered the file.
TEST(RemoteJob, CancelBetweenChunks) {
    test::RemoteEnv env;
    const std::string tag = "c" + test::run_tag();
    const std::string big = big_content(3 * kMiB + 5);
    struct Case {
        Kind from, to;
        std::string op;
        bool at_the_end; // cancel at the report of the finished file, not the first chunk
    };
    const Case cases[] = {
        {Kind::Local, Kind::S3, "copy", false},    {Kind::Local, Kind::Ftps, "move", false},
        {Kind::Local, Kind::Webdav, "copy", false}, {Kind::Local, Kind::Sftp, "move", false},
        {Kind::S3, Kind::Local, "move", false},    {Kind::Sftp, Kind::Webdav, "copy", false},
        {Kind::Local, Kind::Sftp, "copy", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string base = tag + "-" + std::to_string(++n);
        SCOPED_TRACE(base + ": " + test::kind_name(c.from) + " to " + test::kind_name(c.to) + " " + c.op);
        const std::string from = env.text_of(c.from, base + "/src");
        const std::string to = env.text_of(c.to, base + "/dst");
        env.put(from, "big.bin", big);
        env.put(to, "big.bin", "old");
        auto key = env.at(to + "/big.bin").second;
        auto job = job_of(c.op, from + "/big.bin", to, {{xfer::decision_key(key), xfer::Decision::Overwrite}});
        test::RecordingTransferEvents events;
        events.on_progress = [&](const xfer::TransferProgress& progress) {
            if (!c.at_the_end || progress.done_files == 1)
                job.cancel->store(true);
        };
        run(env, job, events, c.at_the_end ? xfer::Clock([] {
            static auto now = std::chrono::steady_clock::time_point{};
            return now += std::chrono::seconds(1);
        })
                                           : real_clock());
        EXPECT_EQ(events.done_json(), R"({"id":7,"ok":false,"cancelled":true,"error":null,"skipped":0})");
        if (!c.at_the_end) {
            EXPECT_EQ(events.progresses.size(), 1u);
        }
        EXPECT_EQ(env.files(to), (test::Files{{"big.bin", "old"}}));
        EXPECT_TRUE(env.files(from) == (test::Files{{"big.bin", big}})) << "the source changed";
        env.remove_tree(env.text_of(c.from, base));
        env.remove_tree(env.text_of(c.to, base));
    }
}

// A private FTP server on ports of its own.
test::ServerProcess private_ftp(const std::string& root) {
    std::string ca = QV_FTP_STATE "/pyftpdlib/ca/";
    return test::ServerProcess({"/usr/bin/python3", QV_SERVERS_DIR "/ftps_pyftpdlib.py", root, "12181", "12182",
                                "12189", "qvtest", "qv-test-pw", ca + "server.pem", ca + "server.key"},
                               "12181");
}

// A server of a few lines that does what real servers never do, on a port of its own for one test.
test::ServerProcess lying_server(const std::string& script, const std::string& port) {
    return test::ServerProcess({"/usr/bin/python3", script, port}, port);
}

// A move from a server takes the source away only when the copy holds every byte the source holds:
// a server that sends part of a file as the whole (a range whose total is longer than the listing
// said, or a whole answer longer than listed) fails the file, copy or move, with nothing left at the
// destination; a file that changed after it was read keeps both. The honest file moves.
TEST(RemoteJob, AMoveKeepsASourceItCopiedOnlyInPart) {
    test::RemoteEnv env;
    auto server = lying_server(QV_SERVERS_DIR "/lying_webdav.py", "18093");
    env.save({{"id", "liar"}, {"kind", "webdav"}, {"endpoint", "http://127.0.0.1:18093/"}, {"user", "qv"}}, "pw");
    const std::string cut = "sends a file of 100 bytes that it listed at 10 bytes";
    struct Case {
        std::string name, op;
        std::string error; // a part of the job's error text; "" for success
        bool source_stays;
        test::Files local;
    };
    const Case cases[] = {
        {"cut206.bin", "move", cut, true, {}},
        {"cut200.bin", "move", cut, true, {}},
        {"cut206.bin", "copy", cut, true, {}},
        {"grows.bin", "move", "grows.bin: the file changed while it was copied, so it stays beside the copy", true,
         {{"grows.bin", "0123456789"}}},
        {"whole.bin", "move", "", false, {{"whole.bin", "0123456789"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op + " " + c.name);
        const std::string dest = env.temp / ("dest" + std::to_string(++n));
        test::make_dir(dest);
        auto job = job_of(c.op, "qv://liar/" + c.name, dest);
        test::RecordingTransferEvents events;
        run(env, job, events);
        ASSERT_EQ(events.dones.size(), 1u);
        EXPECT_EQ(events.dones[0].ok, c.error.empty()) << events.done_json();
        EXPECT_FALSE(events.dones[0].cancelled);
        if (!c.error.empty()) {
            EXPECT_NE(events.dones[0].error.value_or("").find(c.error), std::string::npos) << events.done_json();
        }
        EXPECT_EQ(env.exists("qv://liar/" + c.name), c.source_stays);
        EXPECT_EQ(env.files(dest), c.local);
    }
}

// A server's process and every process below it, by the parent ids /proc gives.
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent_of;
    for (const auto& entry : stdfs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto after_name = line.rfind(')');
        if (after_name == std::string::npos)
            continue;
        std::istringstream rest(line.substr(after_name + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parent_of[std::stoi(name)] = parent;
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parent_of)
            if (parent == tree[i])
                tree.push_back(pid);
    return tree;
}

// True once every thread of `pid` is stopped: a stop signal takes effect a moment after it is sent.
bool all_threads_stopped(pid_t pid) {
    std::error_code error;
    for (const auto& task : stdfs::directory_iterator(stdfs::path("/proc") / std::to_string(pid) / "task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto after_name = line.rfind(')');
        if (after_name == std::string::npos || after_name + 2 >= line.size() || line[after_name + 2] != 'T')
            return false;
    }
    return true;
}

// The names of the files in a folder on this computer's disk; none when it is not there.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : stdfs::directory_iterator(folder, error))
        names.insert(entry.path().filename());
    return names;
}

// The size of the first hidden file in `folder` whose name ends with `suffix`, 0 when there is none.
std::uintmax_t hidden_file_size(const std::string& folder, const std::string& suffix) {
    std::error_code error;
    for (const auto& entry : stdfs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename();
        if (name.starts_with('.') && name.ends_with(suffix))
            return entry.file_size(error);
    }
    return 0;
}

// A pair of sshd of the test's own (see with_sshd.sh), on ports no other suite takes.
class PrivateSshd {
  public:
    explicit PrivateSshd(std::string folder) : dir(std::move(folder)) {
        std::string start =
            "QV_SSHD_PORT=12252 QV_SSHD_BARE_PORT=12253 " QV_SERVERS_DIR "/with_sshd.sh start " + dir + " >/dev/null";
        EXPECT_EQ(std::system(start.c_str()), 0) << start;
    }
    ~PrivateSshd() { (void)std::system((QV_SERVERS_DIR "/with_sshd.sh stop " + dir).c_str()); }
    PrivateSshd(const PrivateSshd&) = delete;
    PrivateSshd& operator=(const PrivateSshd&) = delete;

    const std::string dir;
};

// A server that stops answering in the middle of an upload (every process of it stopped): Cancel ends
// the job as cancelled within 2 s, and once the server answers again, neither the hidden file the
// upload wrote nor a file under the final name is left on it.
// NOTE: the servers are the test's own: a stopped server's other connections break (sshd drops
// logins under way), and the suites beside this one keep theirs.
TEST(RemoteJob, CancelEndsAStalledUploadAndLeavesNoTemporaryFile) {
    test::RemoteEnv env;
    const std::string state = QV_TEST_STATE "/stall-" + test::run_tag();
    stdfs::create_directories(state + "/rclone-root");
    // NOTE: rclone writes an upload to disk as it comes and is one process to stop.
    auto rclone = test::rclone_webdav(state + "/rclone-root", "18091");
    env.save({{"id", "davr"}, {"kind", "webdav"}, {"endpoint", "http://127.0.0.1:18091/"}, {"user", "qv"}}, "dav pw");
    PrivateSshd sshd(state + "/sshd");
    env.save_sftp("sshs", sshd.dir);
    const std::string base = "stall" + test::run_tag();
    const std::string source = env.temp / "big.bin";
    {
        // Long enough that the upload is still going when the server stops.
        std::ofstream out(source, std::ios::binary);
        std::string mib(kMiB, 'x');
        for (int i = 0; i < 128; ++i)
            out << mib;
    }
    struct Case {
        std::string label, dest, served_folder, temporary_suffix;
        pid_t server;
    };
    const Case cases[] = {
        {"webdav", "qv://davr/" + base, state + "/rclone-root/" + base, ".partial", rclone.pid()},
        {"sftp", "qv://sshs/" + base, test::sshd_fact("home", sshd.dir) + "/" + base, ".part",
         std::stoi(test::sshd_fact("pid", sshd.dir))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const pid_t server = c.server;
        ASSERT_GT(server, 0);
        auto job = job_of("copy", source, c.dest);
        test::RecordingTransferEvents events;
        std::thread running([&] { run(env, job, events); });
        bool uploading = false;
        for (int i = 0; i < 6000 && !uploading; ++i) {
            uploading = hidden_file_size(c.served_folder, c.temporary_suffix) >= kMiB;
            if (!uploading)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto stopped = process_tree(server);
        for (pid_t pid : stopped)
            ::kill(pid, SIGSTOP);
        for (int i = 0; i < 200 && !std::all_of(stopped.begin(), stopped.end(), all_threads_stopped); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto cancelled_at = std::chrono::steady_clock::now();
        job.cancel->store(true);
        running.join();
        auto took = std::chrono::steady_clock::now() - cancelled_at;
        for (pid_t pid : stopped)
            ::kill(pid, SIGCONT);
        EXPECT_TRUE(uploading) << "the upload never showed on the server";
        EXPECT_EQ(events.done_json(), R"({"id":7,"ok":false,"cancelled":true,"error":null,"skipped":0})");
        EXPECT_LT(took, std::chrono::seconds(2));
        // The removal goes on beside the job once the server answers; generous, not a timing assertion.
        std::set<std::string> left = names_in(c.served_folder);
        for (int i = 0; i < 600 && !left.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = names_in(c.served_folder);
        }
        EXPECT_EQ(left, std::set<std::string>{});
        env.remove_tree(c.dest);
    }
    rclone.kill();
    std::error_code ignored;
    stdfs::remove_all(state + "/rclone-root", ignored);
}

// A cancel once a part of a multipart upload is up, or once an FTP upload is under way: the job ends
// cancelled, nothing stands under the final name, and the parts or the hidden file go from the server.
TEST(RemoteJob, ACancelledUploadLeavesNoPartsOrHiddenFile) {
    test::RemoteEnv env;
    const std::string base = "u" + test::run_tag();
    const std::string source = env.temp / "big.bin";
    test::write_file(source, big_content(20 * kMiB));
    struct Case {
        Kind to;
        std::uint64_t cancel_after; // bytes read before the cancel
        std::function<std::set<std::string>()> left; // what the upload left on the server's disk
    };
    const Case cases[] = {
        // NOTE: the first part goes up once 8 MiB were written. s3rver keeps the parts of an upload
        // that was abandoned (it does not implement the abort), so only the object is looked for.
        {Kind::S3, 10 * kMiB, [] { return std::set<std::string>{}; }},
        {Kind::Ftps, 3 * kMiB, [&] { return names_in(QV_FTP_STATE "/pyftpdlib/root/" + base); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::kind_name(c.to));
        auto job = job_of("copy", source, env.text_of(c.to, base));
        test::RecordingTransferEvents events;
        events.on_progress = [&](const xfer::TransferProgress& progress) {
            if (progress.done_bytes >= c.cancel_after)
                job.cancel->store(true);
        };
        run(env, job, events, [] {
            static auto now = std::chrono::steady_clock::time_point{};
            return now += std::chrono::seconds(1);
        });
        EXPECT_EQ(events.done_json(), R"({"id":7,"ok":false,"cancelled":true,"error":null,"skipped":0})");
        EXPECT_FALSE(env.exists(env.text_of(c.to, base + "/big.bin")));
        // The removal may go on beside the job; generous, not a timing assertion.
        std::set<std::string> left = c.left();
        for (int i = 0; i < 400 && !left.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = c.left();
        }
        EXPECT_EQ(left, std::set<std::string>{});
        env.remove_tree(env.text_of(c.to, base));
    }
}

// The server dies while a file is on its way: the job fails, no file stands under the final name
// with part of the bytes, and the source of the move is whole where it was.
TEST(RemoteJob, AServerKilledMidTransferLeavesNoPartialFileAndTheSource) {
    test::RemoteEnv env;
    // NOTE: more than the reader buffers ahead and the sockets hold, so the kill cuts the file.
    const std::string big = big_content(32 * kMiB);
    struct Case {
        std::string label;
        bool upload; // local to the server, else the server to local
    };
    const Case cases[] = {{"local to ftp", true}, {"ftp to local", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string id = "dying" + std::to_string(++n);
        const std::string served = env.temp / ("served-" + id);
        test::make_dir(served);
        const std::string local = env.temp / ("local-" + id);
        test::make_dir(local);
        auto server = private_ftp(served);
        env.save({{"id", id}, {"kind", "ftp"}, {"host", "127.0.0.1"}, {"port", 12181}, {"user", "qvtest"}},
                 "qv-test-pw");
        const std::string from_dir = c.upload ? local : served;
        test::write_file(from_dir + "/big.bin", big);
        auto job = c.upload ? job_of("move", local + "/big.bin", "qv://" + id + "/")
                            : job_of("move", "qv://" + id + "/big.bin", local);
        test::RecordingTransferEvents events;
        events.on_progress = [&](const xfer::TransferProgress&) { server.kill(); };
        run(env, job, events);
        ASSERT_EQ(events.dones.size(), 1u);
        EXPECT_FALSE(events.dones[0].ok);
        EXPECT_FALSE(events.dones[0].cancelled);
        EXPECT_TRUE(events.dones[0].error) << events.done_json();
        EXPECT_EQ(test::read_file(from_dir + "/big.bin"), big);
        const std::string to_dir = c.upload ? served : local;
        EXPECT_FALSE(test::present(to_dir + "/big.bin"));
        // The local side never keeps a cut file at all.
        if (!c.upload) {
            EXPECT_EQ(test::tree_of(local), std::set<std::string>{});
        }
    }
}

// Progress on a remote job goes out at most every 120 ms, the first report at once; the current
// text is the destination's path inside its connection.
TEST(RemoteJob, ProgressAtMostEvery120Ms) {
    test::RemoteEnv env;
    const std::string base = "p" + test::run_tag();
    test::write_file(env.temp / "five.bin", big_content(5 * kMiB));
    auto job = job_of("copy", env.temp / "five.bin", env.text_of(Kind::S3, base));
    job.total_files = 1;
    job.total_bytes = 5 * kMiB;
    // Every reading of the clock is 40 ms after the one before.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    std::vector<std::chrono::steady_clock::time_point> sent;
    test::RecordingTransferEvents events;
    events.on_progress = [&](const xfer::TransferProgress&) { sent.push_back(*now); };
    run(env, job, events, [now] { return *now += std::chrono::milliseconds(40); });
    EXPECT_EQ(events.done_json(), R"({"id":7,"ok":true,"cancelled":false,"error":null,"skipped":0})");
    // Six reports (five chunks, then the file) at 80, 120, ..., 280 ms: sent at 80 and 200 only.
    ASSERT_EQ(events.progresses.size(), 2u);
    EXPECT_EQ(sent[1] - sent[0], std::chrono::milliseconds(120));
    EXPECT_EQ(events.progresses[0].done_bytes, kMiB);
    EXPECT_EQ(events.progresses[1].done_bytes, 4 * kMiB);
    EXPECT_EQ(events.progresses[1].total_bytes, 5 * kMiB);
    EXPECT_EQ(events.progresses[1].current, base + "/five.bin");
    env.remove_tree(env.text_of(Kind::S3, base));
}

// Two saved connections to one server reach the same files: a file copied onto itself and a folder
// copied into itself are refused before anything is written, by the plan and by the job alike.
TEST(RemoteJob, TwoConnectionsToOneServerNeverCopyAnItemOntoItself) {
    test::RemoteEnv env;
    env.save_all("2");
    const std::string base = "s" + test::run_tag();
    for (Kind kind : {Kind::S3, Kind::Ftps, Kind::Webdav, Kind::Sftp}) {
        SCOPED_TRACE(test::kind_name(kind));
        const std::string one = env.text_of(kind, base);
        const std::string two = "qv://" + std::string(test::connection_of(kind)) + "2/" + base;
        env.put(one, "f.txt", "keep me");
        env.put(one, "tree/sub/g.txt", "g");
        struct Case {
            std::string source, dest, refusal;
        };
        const Case cases[] = {
            {one + "/f.txt", two, "Source and destination are the same"},
            {one + "/tree", two + "/tree/sub", base + "/tree: a folder cannot be copied or moved into itself"},
            {two + "/f.txt", one + "/.", "Source and destination are the same"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.source + " -> " + c.dest);
            std::string refusal = c.refusal;
            // An SFTP path is the server's full path.
            if (kind == Kind::Sftp && refusal.starts_with(base))
                refusal = test::RemoteEnv::sshd_home() + "/" + refusal;
            auto [planned, done] = env.transfer("move", c.source, c.dest, "overwrite");
            EXPECT_EQ(planned, "fail " + refusal);
            auto job = job_of("move", c.source, c.dest);
            test::RecordingTransferEvents events;
            run(env, job, events);
            EXPECT_EQ(events.done_json(),
                      R"({"id":7,"ok":false,"cancelled":false,"error":")" + refusal + R"(","skipped":0})");
        }
        EXPECT_EQ(env.files(one), (test::Files{{"f.txt", "keep me"}, {"tree/sub/g.txt", "g"}}));
        env.remove_tree(one);
    }
}

// keep_both with every name from (2) to (999) taken fails with a text and replaces nothing.
TEST(RemoteJob, KeepBothWithNoNameLeftFails) {
    test::RemoteEnv env;
    const std::string base = "k" + test::run_tag();
    const std::string dest = env.temp / "dest";
    test::make_dir(dest);
    test::write_file(dest + "/a.txt", "old");
    for (int n = 2; n <= 999; ++n)
        test::write_file(dest + "/a (" + std::to_string(n) + ").txt", "taken");
    env.put(env.text_of(Kind::Sftp, base), "a.txt", "new");
    auto job = job_of("copy", env.text_of(Kind::Sftp, base) + "/a.txt", dest, {{dest + "/a.txt", xfer::Decision::KeepBoth}});
    test::RecordingTransferEvents events;
    run(env, job, events);
    EXPECT_EQ(events.done_json(), R"({"id":7,"ok":false,"cancelled":false,"error":")" + dest +
                                      R"(/a.txt: every name from (2) to (999) beside it is taken","skipped":0})");
    EXPECT_EQ(test::read_file(dest + "/a.txt"), "old");
    EXPECT_EQ(test::read_file(dest + "/a (999).txt"), "taken");
    EXPECT_FALSE(test::present(dest + "/a (1000).txt"));
    env.remove_tree(env.text_of(Kind::Sftp, base));
}

} // namespace
} // namespace qv
