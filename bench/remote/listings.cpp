// Times list_dir (as the page calls it, JSON answer included) of one folder of many small files on
// each test server against `rclone lsf` of the same folder, the two taking turns, and prints the
// ratios. Ours keeps its connection open between calls, as the window does; rclone starts afresh
// each time, as it does when a person runs it. bench/remote/listings.sh starts the servers:
//   bench/remote/listings.sh [BUILD_DIR] [entries, default 10000]
#include "testbed.hpp"

#include <fstream>

namespace {

using namespace bench::remote;

// `count` files of a few bytes each in a new folder `dir`.
void fill_folder(const fs::path& dir, std::size_t count) {
    fs::create_directories(dir);
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%06zu.txt", i);
        std::ofstream(dir / name) << i << '\n';
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 10000;
    // QV_BENCH_ROUNDS sets the rounds (default 5); QV_BENCH_ONLY=<id>[,<id>...] (s3, ftp, dav, ssh)
    // times those servers alone.
    const char* rounds_text = std::getenv("QV_BENCH_ROUNDS");
    const int kRounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 5;
    const char* only = std::getenv("QV_BENCH_ONLY");
    auto timed = [&](const std::string& id) {
        return !only || ("," + std::string(only) + ",").find("," + id + ",") != std::string::npos;
    };
    Testbed bed("listings");
    Bench& b = bed.b;

    // The folder is put where each server keeps its files, except on the object store, which gets it
    // through rclone.
    const fs::path local = bed.work / "list";
    fill_folder(local, count);
    const fs::path placed[] = {bed.ftp_dir / "root/list", fs::path(bed.home) / "list",
                               bed.dav_dir / "apache-root/list"};
    for (const auto& folder : placed) {
        fs::remove_all(folder); // a run cut short leaves its folder in the SSH user's home
        fs::copy(local, folder, fs::copy_options::recursive);
    }
    bench::shell_command("chown -R www-data:www-data " + (bed.dav_dir / "apache-root/list").string());
    bench::shell_command("chown -R " + bed.user + " " + bed.home + "/list");
    if (timed("s3"))
        bench::shell_command(kRclone + "copy --transfers 32 " + local.string() + " QVS3:testbucket/list");

    struct Server {
        const char* name;
        std::string id;
        std::string rclone; // the folder as an rclone path
    };
    const Server servers[] = {
        {"S3 (s3rver)", "s3", "QVS3:testbucket/list"},  {"FTP+TLS (pyftpdlib)", "ftp", "QVFTP:list"},
        // NOTE: no row for rclone's WebDAV server: the tests run it without a folder cache, so it reads
        // the folder again for every entry it answers, and both sides would only time that.
        {"WebDAV (Apache)", "dav", "QVDAV:list"},
        {"SFTP (OpenSSH)", "ssh", "QVSSH:" + bed.home + "/list"},
    };
    std::printf("one folder of %zu files through list_dir, against rclone lsf, in turn, %d rounds after a "
                "warm-up.\nspeed ratio = rclone's time / ours: median (min-max) of the rounds\n",
                count, kRounds);
    std::printf("%-20s %10s %10s  %-22s\n", "server", "ours ms", "rclone ms", "ratio to rclone");
    std::fflush(stdout);
    for (const auto& server : servers) {
        if (!timed(server.id))
            continue;
        const std::string path = "qv://" + server.id + "/list";
        const std::string peer = kRclone + "lsf " + server.rclone + " > " + (bed.work / "lsf.txt").string();
        std::vector<double> ours, theirs;
        std::size_t listed = 0;
        for (int round = 0; round <= kRounds; ++round) {
            double mine = timed_ms([&] {
                auto answer = json::parse(b.call("list_dir", {{"path", path}})).as_object();
                listed = answer.at("entries").as_array().size();
            });
            double peer_ms = timed_ms([&] { bench::shell_command(peer); });
            if (round == 0)
                continue; // the warm-up, which also opens our connection
            ours.push_back(mine);
            theirs.push_back(peer_ms);
        }
        if (listed != count) {
            std::fprintf(stderr, "%s: listed %zu entries, not %zu\n", server.name, listed, count);
            return 1;
        }
        std::printf("%-20s %10.1f %10.1f  %-22s\n", server.name, median(ours), median(theirs),
                    ratios(ours, theirs).c_str());
        std::fflush(stdout);
    }
    for (const auto& folder : placed)
        fs::remove_all(folder);
    if (timed("s3"))
        bench::shell_command(kRclone + "purge QVS3:testbucket/list");
    return 0;
}
