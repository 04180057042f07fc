// Times copies of one large file through plan_transfer and start_transfer (as the page calls them)
// from a local folder to each test server and back, against each protocol's own client (curl for
// S3, FTP over TLS and WebDAV; OpenSSH's sftp) and against rclone, on the same server in the same
// run, the sides taking turns, and prints the speed ratios. bench/remote/transfers.sh starts the
// servers and a private keyring (the connections' secrets go there) and runs it:
//   bench/remote/transfers.sh [BUILD_DIR] [MiB, default 256]
#include "../bench.hpp"
#include "app/command_groups.hpp"
#include "../../tests/app/test_shell.hpp"

#include <boost/json/parse.hpp>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

struct Bench {
    qv::test::Harness h;

    std::string call(const std::string& name, json::object args) {
        auto outcome = h.call(name, std::move(args));
        if (!outcome.answer || outcome.answer->kind == qv::Answer::Kind::Failure) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), outcome.answer ? outcome.answer->text.c_str() : "");
            std::exit(1);
        }
        return outcome.answer->text;
    }

    void save(json::object record, const std::string& secret) {
        record["name"] = record["id"];
        call("save_connection", {{"connection", std::move(record)}, {"secret", secret}});
    }

    // One copy job of `source` into `dest`, replacing what is there, until its "transfer-done".
    void copy(const std::string& source, const std::string& dest) {
        json::array sources{json::value(source)};
        auto plan = json::parse(call("plan_transfer", {{"sources", sources}, {"destDir", dest}})).as_object();
        json::object decisions;
        for (const auto& conflict : plan["conflicts"].as_array())
            decisions[conflict.at("dest").as_string()] = "overwrite";
        std::string id = call("start_transfer", {{"op", "copy"},
                                                 {"sources", sources},
                                                 {"destDir", dest},
                                                 {"decisions", decisions},
                                                 {"totalFiles", plan["total_files"]},
                                                 {"totalBytes", plan["total_bytes"]}});
        std::string key = "{\"id\":" + id + ",";
        for (;;) {
            for (const auto& event : h.shell.recorded()) {
                if (event.name != "transfer-done" || !event.payload.starts_with(key))
                    continue;
                if (event.payload.find("\"ok\":true") == std::string::npos) {
                    std::fprintf(stderr, "copy failed: %s\n", event.payload.c_str());
                    std::exit(1);
                }
                h.shell.events.clear();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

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

double timed_ms(const std::function<void()>& run) {
    auto start = bench::Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// "1.23 (1.10-1.31)": the median of the rounds' ratios peer time / ours, and their spread.
std::string ratios(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> each;
    for (std::size_t i = 0; i < ours.size(); ++i)
        each.push_back(peer[i] / ours[i]);
    auto [low, high] = std::minmax_element(each.begin(), each.end());
    char text[64];
    std::snprintf(text, sizeof text, "%5.2f (%.2f-%.2f)", median(each), *low, *high);
    return text;
}

std::string output_of(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// An rclone remote given by environment variables, which the peer commands inherit.
void rclone_remote(const std::string& name, const std::vector<std::pair<std::string, std::string>>& options) {
    for (const auto& [key, value] : options)
        ::setenv(("RCLONE_CONFIG_" + name + "_" + key).c_str(), value.c_str(), 1);
}

} // namespace

int main(int argc, char** argv) {
    const char* sshd_dir = std::getenv("QV_SSHD_DIR");
    const char* ftp_dir = std::getenv("QV_BENCH_FTP");
    if (!sshd_dir || !ftp_dir) {
        std::fprintf(stderr, "run it through bench/remote/transfers.sh\n");
        return 2;
    }
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
    constexpr int kRounds = 3;
    const fs::path work = fs::temp_directory_path() / ("qv-bench-transfers-" + std::to_string(::getpid()));
    fs::create_directories(work / "config");
    fs::create_directories(work / "back");
    const fs::path local = work / "big.bin";
    bench::make_random_file(local, mib);
    const std::string ca = std::string(ftp_dir) + "/ca/ca.pem";
    ::setenv("CURL_CA_BUNDLE", ca.c_str(), 1);

    const fs::path sshd = sshd_dir;
    const std::string user = bench::first_line(sshd / "user");
    const std::string password = bench::first_line(sshd / "password");
    const std::string port = bench::first_line(sshd / "port");
    const std::string home = bench::first_line(sshd / "home");
    fs::create_directories(home + "/bench");
    const struct passwd* entry = ::getpwnam(user.c_str());
    (void)::chown((home + "/bench").c_str(), entry->pw_uid, entry->pw_gid);

    // The server's key as a user who checked it would have recorded it, for ours and for sftp.
    const char* user_home = std::getenv("HOME");
    if (user_home) {
        fs::create_directories(fs::path(user_home) / ".ssh");
        fs::copy_file(sshd / "known_hosts_scanned", fs::path(user_home) / ".ssh/known_hosts",
                      fs::copy_options::overwrite_existing);
    }
    Bench b;
    b.h.shell.dir = work / "config";
    qv::register_all_commands(b.h.table);
    b.save({{"id", "s3"}, {"kind", "s3"}, {"endpoint", "http://127.0.0.1:14569/"}, {"bucket", "testbucket"},
            {"user", "S3RVER"}},
           "S3RVER");
    b.save({{"id", "ftp"}, {"kind", "ftp"}, {"host", "127.0.0.1"}, {"port", 12121}, {"user", "qvtest"}},
           "qv-test-pw");
    b.save({{"id", "dav"}, {"kind", "webdav"}, {"endpoint", "http://127.0.0.1:18082/"}, {"user", "qv"}}, "dav pw");
    b.save({{"id", "rdav"}, {"kind", "webdav"}, {"endpoint", "http://127.0.0.1:18081/"}, {"user", "qv"}}, "dav pw");
    b.save({{"id", "ssh"}, {"kind", "sftp"}, {"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"user", user},
            {"root", home}},
           password);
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
    const std::string known = (work / "known_hosts").string();
    fs::copy_file(sshd / "known_hosts_scanned", known);
    const std::string sftp = "SSHPASS='" + password + "' sshpass -e sftp -q -o BatchMode=no -o UserKnownHostsFile=" +
                             known + " -P " + port + " -b " + (work / "batch").string() + " " + user +
                             "@127.0.0.1 >/dev/null";
    auto sftp_batch = [&](const std::string& command) {
        return "printf '%s\\n' '" + command + "' > " + (work / "batch").string() + " && " + sftp;
    };

    // rclone as a second peer on the same servers, told to copy even what looks unchanged and to
    // skip its after-copy checksum pass, which none of the other sides makes.
    const std::string dav_pass = output_of("rclone obscure 'dav pw'");
    rclone_remote("QVS3", {{"TYPE", "s3"}, {"PROVIDER", "Other"}, {"ENV_AUTH", "false"}, {"ACCESS_KEY_ID", "S3RVER"},
                           {"SECRET_ACCESS_KEY", "S3RVER"}, {"ENDPOINT", "http://127.0.0.1:14569"},
                           {"REGION", "us-east-1"}, {"FORCE_PATH_STYLE", "true"}});
    rclone_remote("QVDAV", {{"TYPE", "webdav"}, {"URL", "http://127.0.0.1:18082/"}, {"VENDOR", "other"},
                            {"USER", "qv"}, {"PASS", dav_pass}});
    rclone_remote("QVRDAV", {{"TYPE", "webdav"}, {"URL", "http://127.0.0.1:18081/"}, {"VENDOR", "other"},
                             {"USER", "qv"}, {"PASS", dav_pass}});
    rclone_remote("QVSSH", {{"TYPE", "sftp"}, {"HOST", "127.0.0.1"}, {"PORT", port}, {"USER", user},
                            {"PASS", output_of("rclone obscure '" + password + "'")}, {"KNOWN_HOSTS_FILE", known}});
    // NOTE: an AWS_CA_BUNDLE in the environment stops rclone's S3 client from starting at all.
    const std::string rclone = "env -u AWS_CA_BUNDLE rclone copyto -q -I --ignore-checksum --config /dev/null ";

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
        auto ours_up = [&] { b.copy(file, remote); };
        auto ours_down = [&] {
            fs::remove(work / "back/big.bin");
            b.copy(remote + "/big.bin", (work / "back").string());
        };
        auto peer = [&](const std::string& command) {
            return [&] {
                fs::remove(back);
                if (!command.empty())
                    bench::shell_command(command);
            };
        };
        const bool with_rclone = !server.rclone.empty();
        Times ours, client, other;
        for (int round = 0; round <= kRounds; ++round) {
            // Up, then down, each side in turn, so that a change of load touches all three alike.
            double times[6] = {timed_ms(ours_up),   timed_ms(peer(server.peer_up)),   timed_ms(peer(rclone_up)),
                               timed_ms(ours_down), timed_ms(peer(server.peer_down)), timed_ms(peer(rclone_down))};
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
    b.h.runtime.stop();
    fs::remove_all(work);
    return 0;
}
