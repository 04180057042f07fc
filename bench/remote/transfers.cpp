// Times copies of one large file through plan_transfer and start_transfer (as the page calls them)
// from a local folder to each test server and back, against curl (S3, FTP over TLS, WebDAV) and
// OpenSSH's sftp on the same server in the same run, and prints the speed ratios.
// Run it beside the test servers, in a private keyring (the connections' secrets go there):
//   tests/servers/s3rver.sh start S/s3 && tests/servers/pyftpdlib.sh start S/ftp &&
//   tests/servers/webdav.sh start S/dav &&
//   QV_BENCH_FTP=S/ftp tests/conn/with_keyring.sh tests/servers/with_sshd.sh
//     build/test/bench/bench_remote_transfers [MiB, default 1024]   (one command line)
#include "../bench.hpp"
#include "app/command_groups.hpp"
#include "../../tests/app/test_shell.hpp"

#include <boost/json/parse.hpp>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
};

} // namespace

int main(int argc, char** argv) {
    const char* sshd_dir = std::getenv("QV_SSHD_DIR");
    const char* ftp_dir = std::getenv("QV_BENCH_FTP");
    if (!sshd_dir || !ftp_dir) {
        std::fprintf(stderr, "run as the comment at the top of bench/remote/transfers.cpp says\n");
        return 2;
    }
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 1024;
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
    b.save({{"id", "ssh"}, {"kind", "sftp"}, {"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"user", user},
            {"root", home}},
           password);
    b.call("make_dir_remote", {{"parent", "qv://s3/"}, {"name", "bench"}});
    b.call("make_dir_remote", {{"parent", "qv://ftp/"}, {"name", "bench"}});
    b.call("make_dir_remote", {{"parent", "qv://dav/"}, {"name", "bench"}});

    const std::string file = local.string();
    const std::string back = (work / "peer.bin").string();
    const std::string s3 = "curl -sf -o /dev/null -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' ";
    const std::string s3_url = "http://127.0.0.1:14569/testbucket/bench/peer.bin";
    const std::string ftp = "curl -sS --ssl-reqd --cacert " + ca + " -u qvtest:qv-test-pw ";
    const std::string ftp_url = "ftp://127.0.0.1:12121/bench/peer.bin";
    const std::string dav = "curl -sf -u 'qv:dav pw' ";
    const std::string dav_url = "http://127.0.0.1:18082/bench/peer.bin";
    const std::string known = (work / "known_hosts").string();
    fs::copy_file(sshd / "known_hosts_scanned", known);
    const std::string sftp = "SSHPASS='" + password + "' sshpass -e sftp -q -o BatchMode=no -o UserKnownHostsFile=" +
                             known + " -P " + port + " -b " + (work / "batch").string() + " " + user +
                             "@127.0.0.1 >/dev/null";
    auto sftp_batch = [&](const std::string& command) {
        return "printf '%s\\n' '" + command + "' > " + (work / "batch").string() + " && " + sftp;
    };
    const Server servers[] = {
        {"S3 (s3rver)", "s3", s3 + "-T " + file + " " + s3_url, s3 + "-o " + back + " " + s3_url},
        {"FTP+TLS (pyftpdlib)", "ftp", ftp + "-T " + file + " " + ftp_url, ftp + "-o " + back + " " + ftp_url},
        {"WebDAV (Apache)", "dav", dav + "-o /dev/null -T " + file + " " + dav_url, dav + "-o " + back + " " + dav_url},
        {"SFTP (OpenSSH)", "ssh", sftp_batch("put " + file + " " + home + "/bench/peer.bin"),
         sftp_batch("get " + home + "/bench/peer.bin " + back)},
    };

    std::printf("one file of %zu MiB through the transfer commands, best of 2; speed ratio = peer time / ours "
                "(target >= 0.8)\n",
                mib);
    for (const auto& server : servers) {
        const std::string remote = "qv://" + server.id + "/bench";
        double ours_up = bench::best_ms([&] { b.copy(file, remote); }, 2);
        double ours_down = bench::best_ms(
            [&] {
                fs::remove(work / "back/big.bin");
                b.copy(remote + "/big.bin", (work / "back").string());
            },
            2);
        double peer_up = bench::best_ms([&] { bench::shell_command(server.peer_up); }, 2);
        double peer_down = bench::best_ms([&] { bench::shell_command(server.peer_down); }, 2);
        if (fs::file_size(work / "back/big.bin") != fs::file_size(local)) {
            std::fprintf(stderr, "%s: the copy back is not whole\n", server.name);
            return 1;
        }
        double size = static_cast<double>(mib);
        std::printf("%-20s up   ours %8.1f ms (%6.1f MiB/s)  peer %8.1f ms (%6.1f MiB/s)  speed ratio %.2f\n",
                    server.name, ours_up, size / ours_up * 1000, peer_up, size / peer_up * 1000, peer_up / ours_up);
        std::printf("%-20s down ours %8.1f ms (%6.1f MiB/s)  peer %8.1f ms (%6.1f MiB/s)  speed ratio %.2f\n",
                    server.name, ours_down, size / ours_down * 1000, peer_down, size / peer_down * 1000,
                    peer_down / ours_down);
        std::fflush(stdout);
    }
    b.call("delete_remote_permanent",
           {{"paths", json::array{"qv://s3/bench", "qv://ftp/bench", "qv://dav/bench", "qv://ssh/bench"}}});
    b.h.runtime.stop();
    fs::remove_all(work);
    return 0;
}
