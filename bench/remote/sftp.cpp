// Times an SFTP download and upload of one large file against OpenSSH's sftp (fed its password by
// sshpass) on the same server. Run it beside the test servers:
//   tests/servers/with_sshd.sh build/test/bench/bench_remote_sftp [MiB, default 1024]
#include "storage/sftp/sftp.hpp"
#include "storage/sftp/session.hpp"

#include "../bench.hpp"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A missing or empty file gives an empty string, not an error.
std::string fixture(const fs::path& dir, const char* name) {
    return bench::first_line(dir / name);
}

// Ends the benchmark on a failed upload step, so that a broken upload can't be recorded as a fast
// time.
void must(const qv::Result<void>& result) {
    if (!result) {
        std::fprintf(stderr, "failed: %s\n", result.error().message().c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* dir_text = std::getenv("QV_SSHD_DIR");
    if (!dir_text) {
        std::fprintf(stderr, "run through tests/servers/with_sshd.sh\n");
        return 1;
    }
    const fs::path dir = dir_text;
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 1024;
    const std::string user = fixture(dir, "user");
    const std::string password = fixture(dir, "password");
    const std::string port = fixture(dir, "port");

    // The process id keeps runs apart. HOME is pointed here for this process and the commands it
    // starts, so host keys come from the test server's scanned file and the person's own .ssh
    // folder stays untouched.
    const fs::path home = fs::temp_directory_path() / ("qv-bench-sftp-home-" + std::to_string(::getpid()));
    fs::create_directories(home / ".ssh");
    fs::copy_file(dir / "known_hosts_scanned", home / ".ssh/known_hosts");
    setenv("HOME", home.c_str(), 1);
    // This folder is reached both directly on disk and through the server, so the server must run
    // on the same machine.
    const fs::path remote = fs::path(fixture(dir, "home")) / "bench";
    fs::create_directories(remote);
    // The folder is made by whoever runs the benchmark, so it is handed to the SSH user, who must
    // be able to create the uploads in it.
    const struct passwd* entry = ::getpwnam(user.c_str());
    (void)::chown(remote.c_str(), entry->pw_uid, entry->pw_gid);
    const fs::path local = home / "local.bin";
    // Random bytes don't compress, so compression on either side couldn't flatter its time.
    bench::make_random_file(local, mib);
    fs::copy_file(local, remote / "source.bin", fs::copy_options::overwrite_existing);
    (void)::chown((remote / "source.bin").c_str(), entry->pw_uid, entry->pw_gid);

    // Each run logs in afresh, as each run of the peer does.
    auto connect = [&] {
        qv::sftp::SftpSettings settings;
        settings.host = "127.0.0.1";
        settings.port = static_cast<std::uint16_t>(std::stoi(port));
        settings.user = user;
        settings.secret = password;
        auto opened = qv::sftp::open_sftp(std::move(settings));
        if (!opened) {
            std::fprintf(stderr, "failed: %s\n", opened.error().message().c_str());
            std::exit(1);
        }
        // The storage is rooted at the bench folder. Since connect is called inside the timed
        // lambdas, the login counts towards our time.
        return qv::storage::sftp_storage(*opened, remote.string());
    };
    auto place = [](const std::string& name) { return qv::Place{qv::PlaceKind::Remote, {}, name, "bench"}; };
    // Both directions share this 8 MiB buffer, which works because the runs never overlap.
    std::vector<std::byte> buffer(8 << 20);

    double ours_down = bench::best_ms(
        [&] {
            auto storage = connect();
            auto reader = storage->open_read(place("source.bin"));
            std::ofstream out(home / "down.bin", std::ios::binary | std::ios::trunc);
            // The offset moves on by the count actually returned, so a read shorter than the
            // buffer leaves no gap in the output. A count of zero marks the end of the file.
            for (std::uint64_t at = 0;;) {
                auto got = (*reader)->read_at(at, buffer);
                if (!got || *got == 0)
                    break;
                out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(*got));
                at += *got;
            }
        },
        3);
    double ours_up = bench::best_ms(
        [&] {
            auto storage = connect();
            auto writer = storage->create(place("up.bin"), 0644);
            std::ifstream in(local, std::ios::binary);
            // The last partial read sets the stream's fail state yet still delivers bytes, so
            // gcount decides what is sent. A 20 MiB file goes out as 8, 8 and 4 MiB. With 1024
            // MiB, 128 full reads are followed by one that gets nothing and breaks out.
            while (in) {
                in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
                auto got = static_cast<std::size_t>(in.gcount());
                if (got == 0)
                    break;
                must((*writer)->write(std::span(buffer.data(), got)));
            }
            // The commit is timed as part of the upload. Replacing is needed because the second
            // and third runs find up.bin left by the run before.
            must((*writer)->commit(qv::Replace::Yes));
        },
        3);

    // sshpass -e takes the password from SSHPASS. sftp's -b option turns on batch mode, in which
    // ssh won't ask for a password; ssh keeps the first value it is given, so BatchMode=no must
    // stay ahead of the -b added in `peer`.
    const std::string sftp =
        "SSHPASS='" + password +
        "' sshpass -e sftp -q -o BatchMode=no -o UserKnownHostsFile=" + (home / ".ssh/known_hosts").string() +
        " -P " + port;
    const fs::path batch = home / "batch";
    auto peer = [&](const std::string& command) {
        // The temporary stream is closed at the end of this statement, so the batch file is
        // complete before sftp opens it.
        std::ofstream(batch) << command << "\n";
        bench::shell_command(sftp + " -b " + batch.string() + " " + user + "@127.0.0.1 >/dev/null");
    };
    // Each run is a new sftp process with its own login, matching the fresh connection made for
    // each of our runs.
    double peer_down = bench::best_ms(
        [&] { peer("get " + (remote / "source.bin").string() + " " + (home / "peer.bin").string()); }, 3);
    double peer_up =
        bench::best_ms([&] { peer("put " + local.string() + " " + (remote / "peer_up.bin").string()); }, 3);

    std::printf(
        "SFTP, one file of %zu MiB (ratio = ours / OpenSSH sftp; speed ratio = its inverse, target >= 0.8)\n",
        mib);
    // The limit of 1.25 is the inverse of the 0.8 speed target printed above: 1 / 0.8 = 1.25.
    bench::report("download", ours_down, "sftp get", peer_down, 1.25);
    bench::report("upload", ours_up, "sftp put", peer_up, 1.25);
    fs::remove_all(remote);
    fs::remove_all(home);
    return 0;
}
