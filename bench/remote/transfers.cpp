// Times copies of one large file through plan_transfer and start_transfer (as the page calls them)
// from a local folder to each test server and back, against each protocol's own client (curl for
// S3, FTP over TLS and WebDAV; OpenSSH's sftp) and against rclone, on the same server in the same
// run, the sides taking turns, and prints the speed ratios. bench/remote/transfers.sh starts the
// servers and a private keyring (the connections' secrets go there) and runs it:
//   bench/remote/transfers.sh [BUILD_DIR] [MiB, default 256]
#include "testbed.hpp"

namespace {

using namespace bench::remote;

struct Server {
    const char* name;
    std::string id;
    std::string peer_up;   // a shell command that puts the local file on the server
    std::string peer_down; // one that fetches it back
    std::string rclone;    // the same server as an rclone remote ("name:folder")
};

// Times of one side, one entry per round.
struct Times {
    std::vector<double> up, down;
};

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
    constexpr int kRounds = 5;
    Testbed bed("transfers");
    const fs::path& work = bed.work;
    Bench& b = bed.b;
    const std::string &ca = bed.ca, &password = bed.password, &port = bed.port, &home = bed.home,
                      &user = bed.user, &known = bed.known;
    fs::create_directories(work / "back");
    const fs::path local = work / "big.bin";
    bench::make_random_file(local, mib);
    bed.make_ssh_folder(home + "/bench");
    for (const char* id : {"s3", "ftp", "dav", "rdav"})
        b.call("make_dir_remote", {{"parent", std::string("qv://") + id + "/"}, {"name", "bench"}});

    const std::string file = local.string();
    const std::string back = (work / "peer.bin").string();
    const std::string s3 = "curl -sSf --aws-sigv4 aws:amz:us-east-1:s3 -u S3RVER:S3RVER "
                           "-H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' ";
    const std::string s3_url = "http://127.0.0.1:14569/testbucket/bench/peer.bin";
    const std::string ftp = "curl -sS --ssl-reqd --cacert " + ca + " -u qvtest:qv-test-pw ";
    const std::string ftp_url = "ftp://127.0.0.1:12121/bench/peer.bin";
    const std::string dav = "curl -sSf -u 'qv:dav pw' ";
    const std::string dav_url = "http://127.0.0.1:18082/bench/peer.bin";
    const std::string rdav_url = "http://127.0.0.1:18081/bench/peer.bin";
    const std::string sftp = "SSHPASS='" + password + "' sshpass -e sftp -q -o BatchMode=no -o UserKnownHostsFile=" +
                             known + " -P " + port + " -b " + (work / "batch").string() + " " + user +
                             "@127.0.0.1 >/dev/null";
    auto sftp_batch = [&](const std::string& command) {
        return "printf '%s\\n' '" + command + "' > " + (work / "batch").string() + " && " + sftp;
    };

    const std::string rclone = kRclone + "copyto -I --ignore-checksum ";

    const Server servers[] = {
        {"S3 (s3rver)", "s3", s3 + "-o /dev/null -T " + file + " " + s3_url, s3 + "-o " + back + " " + s3_url,
         "QVS3:testbucket/bench"},
        // NOTE: rclone's uploads to pyftpdlib over TLS arrive cut short ("sizes differ"): no rclone row there.
        {"FTP+TLS (pyftpdlib)", "ftp", ftp + "-T " + file + " " + ftp_url, ftp + "-o " + back + " " + ftp_url, ""},
        {"WebDAV (Apache)", "dav", dav + "-o /dev/null -T " + file + " " + dav_url, dav + "-o " + back + " " + dav_url,
         "QVDAV:bench"},
        {"WebDAV (rclone)", "rdav", dav + "-o /dev/null -T " + file + " " + rdav_url,
         dav + "-o " + back + " " + rdav_url, "QVRDAV:bench"},
        {"SFTP (OpenSSH)", "ssh", sftp_batch("put " + file + " " + home + "/bench/peer.bin"),
         sftp_batch("get " + home + "/bench/peer.bin " + back), "QVSSH:" + home + "/bench"},
    };

    std::printf("one file of %zu MiB through the transfer commands; ours, the protocol's own client (curl or sftp) "
                "and rclone in turn, %d rounds after a warm-up.\nspeed ratio = peer time / ours: median (min-max) "
                "of the rounds; target >= 0.9 against the protocol's own client\n",
                mib, kRounds);
    std::printf("%-20s %-4s %12s %12s %12s  %-22s %-22s\n", "server", "", "ours MiB/s", "client MiB/s",
                "rclone MiB/s", "ratio to client", "ratio to rclone");
    std::fflush(stdout);
    // QV_BENCH_ONLY=<id>[,<id>...] (s3, ftp, dav, rdav, ssh) times those servers alone.
    const char* only = std::getenv("QV_BENCH_ONLY");
    for (const auto& server : servers) {
        if (only && ("," + std::string(only) + ",").find("," + server.id + ",") == std::string::npos)
            continue;
        const std::string remote = "qv://" + server.id + "/bench";
        const std::string rclone_up = server.rclone.empty() ? "" : rclone + file + " " + server.rclone + "/rclone.bin";
        const std::string rclone_down = server.rclone.empty() ? "" : rclone + server.rclone + "/rclone.bin " + back;
        // Each copy back lands where the one before it was; that one is taken away untimed.
        auto ours_up = [&] { b.copy(file, remote); };
        auto ours_down = [&] { b.copy(remote + "/big.bin", (work / "back").string()); };
        auto ours_gone = [&] { fs::remove(work / "back/big.bin"); };
        auto peer = [](const std::string& command) {
            return [command] {
                if (!command.empty())
                    bench::shell_command(command);
            };
        };
        auto peer_gone = [&back] { fs::remove(back); };
        const bool with_rclone = !server.rclone.empty();
        Times ours, client, other;
        for (int round = 0; round <= kRounds; ++round) {
            // Up, then down, each side in turn, so that a change of load touches all three alike.
            double times[6] = {timed_ms(ours_up),
                               timed_ms(peer(server.peer_up)),
                               timed_ms(peer(rclone_up)),
                               timed_ms(ours_down, ours_gone),
                               timed_ms(peer(server.peer_down), peer_gone),
                               timed_ms(peer(rclone_down), peer_gone)};
            if (round == 0)
                continue; // the warm-up
            ours.up.push_back(times[0]);
            client.up.push_back(times[1]);
            other.up.push_back(times[2]);
            ours.down.push_back(times[3]);
            client.down.push_back(times[4]);
            other.down.push_back(times[5]);
        }
        if (fs::file_size(work / "back/big.bin") != fs::file_size(local) ||
            (with_rclone && fs::file_size(back) != fs::file_size(local))) {
            std::fprintf(stderr, "%s: a copy back is not whole\n", server.name);
            return 1;
        }
        if (std::system(("cmp -s " + file + " " + (work / "back/big.bin").string()).c_str()) != 0) {
            std::fprintf(stderr, "%s: our copy back differs from the file\n", server.name);
            return 1;
        }
        double size = static_cast<double>(mib) * 1000;
        auto row = [&](const char* way, const std::vector<double>& o, const std::vector<double>& c,
                       const std::vector<double>& r) {
            if (!with_rclone) {
                std::printf("%-20s %-4s %12.1f %12.1f %12s  %-22s %-22s\n", server.name, way, size / median(o),
                            size / median(c), "-", ratios(o, c).c_str(), "-");
                return;
            }
            std::printf("%-20s %-4s %12.1f %12.1f %12.1f  %-22s %-22s\n", server.name, way, size / median(o),
                        size / median(c), size / median(r), ratios(o, c).c_str(), ratios(o, r).c_str());
        };
        row("up", ours.up, client.up, other.up);
        row("down", ours.down, client.down, other.down);
        std::fflush(stdout);
    }
    b.call("delete_remote_permanent", {{"paths", json::array{"qv://s3/bench", "qv://ftp/bench", "qv://dav/bench",
                                                             "qv://rdav/bench", "qv://ssh/bench"}}});
    return 0;
}
