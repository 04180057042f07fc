// What the remote benchmarks share: the five test servers as saved connections reached through the
// commands the page calls, each protocol's own client and rclone pointed at the same servers, and the
// medians and ratios of interleaved rounds. bench/remote/transfers.sh starts the servers and a
// private keyring (the connections' secrets go there) and runs a benchmark beside them.
#pragma once

#include "../bench.hpp"
#include "app/command_groups.hpp"
#include "../../tests/app/test_shell.hpp"

#include <boost/json/parse.hpp>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace bench::remote {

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
            // NOTE: often enough that the wait adds nothing worth counting to a copy of a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// The time `run` takes. `prepare` (taking away what an earlier run left) is not timed, and what the
// runs before left for the disk to write is written first, so that no side pays for another's.
inline double timed_ms(const std::function<void()>& run, const std::function<void()>& prepare = {}) {
    if (prepare)
        prepare();
    ::sync();
    auto start = bench::Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// "1.23 (1.10-1.31)": the median of the rounds' ratios peer time / ours, and their spread.
inline std::string ratios(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> each;
    for (std::size_t i = 0; i < ours.size(); ++i)
        each.push_back(peer[i] / ours[i]);
    auto [low, high] = std::minmax_element(each.begin(), each.end());
    char text[64];
    std::snprintf(text, sizeof text, "%5.2f (%.2f-%.2f)", median(each), *low, *high);
    return text;
}

inline std::string output_of(const std::string& command) {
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
inline void rclone_remote(const std::string& name, const std::vector<std::pair<std::string, std::string>>& options) {
    for (const auto& [key, value] : options)
        ::setenv(("RCLONE_CONFIG_" + name + "_" + key).c_str(), value.c_str(), 1);
}

// The servers bench/remote/transfers.sh started, saved as the connections "s3", "ftp", "dav"
// (Apache), "rdav" (rclone) and "ssh", and as the rclone remotes QVS3, QVFTP, QVDAV, QVRDAV, QVSSH.
struct Testbed {
    fs::path work;    // this run's own folder, removed at the end
    fs::path sshd;    // the SSH server's facts
    fs::path ftp_dir; // the FTP server's state: root/ is what it serves
    fs::path dav_dir; // the WebDAV servers' state: apache-root/ and rclone-root/
    std::string ca, user, password, port, home, known;
    Bench b;

    explicit Testbed(const std::string& name) {
        const char* sshd_dir = std::getenv("QV_SSHD_DIR");
        const char* ftp = std::getenv("QV_BENCH_FTP");
        const char* dav = std::getenv("QV_BENCH_DAV");
        if (!sshd_dir || !ftp || !dav) {
            std::fprintf(stderr, "run it through bench/remote/transfers.sh\n");
            std::exit(2);
        }
        ftp_dir = ftp;
        dav_dir = dav;
        work = fs::temp_directory_path() / ("qv-bench-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(work / "config");
        ca = (ftp_dir / "ca/ca.pem").string();
        ::setenv("CURL_CA_BUNDLE", ca.c_str(), 1);

        sshd = sshd_dir;
        user = bench::first_line(sshd / "user");
        password = bench::first_line(sshd / "password");
        port = bench::first_line(sshd / "port");
        home = bench::first_line(sshd / "home");
        // The server's key as a user who checked it would have recorded it, for ours and for sftp.
        if (const char* user_home = std::getenv("HOME")) {
            fs::create_directories(fs::path(user_home) / ".ssh");
            fs::copy_file(sshd / "known_hosts_scanned", fs::path(user_home) / ".ssh/known_hosts",
                          fs::copy_options::overwrite_existing);
        }
        known = (work / "known_hosts").string();
        fs::copy_file(sshd / "known_hosts_scanned", known);

        b.h.shell.dir = work / "config";
        qv::register_all_commands(b.h.table);
        b.save({{"id", "s3"}, {"kind", "s3"}, {"endpoint", "http://127.0.0.1:14569/"}, {"bucket", "testbucket"},
                {"user", "S3RVER"}},
               "S3RVER");
        b.save({{"id", "ftp"}, {"kind", "ftp"}, {"host", "127.0.0.1"}, {"port", 12121}, {"user", "qvtest"}},
               "qv-test-pw");
        b.save({{"id", "dav"}, {"kind", "webdav"}, {"endpoint", "http://127.0.0.1:18082/"}, {"user", "qv"}},
               "dav pw");
        b.save({{"id", "rdav"}, {"kind", "webdav"}, {"endpoint", "http://127.0.0.1:18081/"}, {"user", "qv"}},
               "dav pw");
        b.save({{"id", "ssh"}, {"kind", "sftp"}, {"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"user", user},
                {"root", home}},
               password);

        const std::string dav_pass = output_of("rclone obscure 'dav pw'");
        rclone_remote("QVS3", {{"TYPE", "s3"}, {"PROVIDER", "Other"}, {"ENV_AUTH", "false"},
                               {"ACCESS_KEY_ID", "S3RVER"}, {"SECRET_ACCESS_KEY", "S3RVER"},
                               {"ENDPOINT", "http://127.0.0.1:14569"}, {"REGION", "us-east-1"},
                               {"FORCE_PATH_STYLE", "true"}});
        rclone_remote("QVFTP", {{"TYPE", "ftp"}, {"HOST", "127.0.0.1"}, {"PORT", "12121"}, {"USER", "qvtest"},
                                {"PASS", output_of("rclone obscure 'qv-test-pw'")}, {"EXPLICIT_TLS", "true"},
                                {"NO_CHECK_CERTIFICATE", "true"}});
        rclone_remote("QVDAV", {{"TYPE", "webdav"}, {"URL", "http://127.0.0.1:18082/"}, {"VENDOR", "other"},
                                {"USER", "qv"}, {"PASS", dav_pass}});
        rclone_remote("QVRDAV", {{"TYPE", "webdav"}, {"URL", "http://127.0.0.1:18081/"}, {"VENDOR", "other"},
                                 {"USER", "qv"}, {"PASS", dav_pass}});
        rclone_remote("QVSSH", {{"TYPE", "sftp"}, {"HOST", "127.0.0.1"}, {"PORT", port}, {"USER", user},
                                {"PASS", output_of("rclone obscure '" + password + "'")},
                                {"KNOWN_HOSTS_FILE", known}});
    }

    ~Testbed() {
        b.h.runtime.stop();
        fs::remove_all(work);
    }

    // The SSH user's own folder at `path` (below its home), which it can write.
    void make_ssh_folder(const fs::path& path) const {
        fs::create_directories(path);
        const struct passwd* entry = ::getpwnam(user.c_str());
        (void)::chown(path.c_str(), entry->pw_uid, entry->pw_gid);
    }
};

// rclone told to copy even what looks unchanged and to skip its after-copy checksum pass, which none
// of the other sides makes. NOTE: an AWS_CA_BUNDLE in the environment stops rclone's S3 client from
// starting at all.
inline const std::string kRclone = "env -u AWS_CA_BUNDLE rclone -q --config /dev/null ";

} // namespace bench::remote
