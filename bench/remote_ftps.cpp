// Times a 256 MiB download from an FTP server over TLS (vsftpd on 127.0.0.1, started here) through
// the FTP storage against curl fetching the same file from the same server.
// Usage: bench_remote_ftps [state folder for the server, default a new temporary one]
#include "bench.hpp"

#include "storage/ftps/ftps.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string g_state;
bool g_own_state = false;
// Also on a failed run (std::exit), so no server outlives the benchmark and no 256 MiB file stays.
void stop_server() {
    if (std::system((std::string(QV_SERVERS_DIR) + "/vsftpd.sh stop " + g_state).c_str()) != 0)
        std::fprintf(stderr, "could not stop the server of %s\n", g_state.c_str());
    std::error_code ignored;
    if (g_own_state)
        fs::remove_all(g_state, ignored);
    else
        fs::remove(fs::path(g_state) / "home" / "big.bin", ignored);
}
} // namespace

int main(int argc, char** argv) {
    std::string state;
    if (argc > 1) {
        state = argv[1];
    } else {
        // NOTE: in /tmp itself: the server's user must reach its home there, and $TMPDIR may not let it.
        std::string pattern = "/tmp/qv-bench-ftps-XXXXXX";
        state = ::mkdtemp(pattern.data());
        g_own_state = true;
    }
    const std::string servers = QV_SERVERS_DIR;
    g_state = state;
    bench::shell_command(servers + "/vsftpd.sh start " + state);
    std::atexit(stop_server);
    const auto home = fs::path(state) / "home";
    constexpr std::size_t kSize = 256u << 20;
    {
        std::vector<char> block(1 << 20);
        std::mt19937 random(7);
        for (auto& c : block)
            c = static_cast<char>(random());
        std::ofstream out(home / "big.bin", std::ios::binary);
        for (std::size_t done = 0; done < kSize; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    bench::shell_command("chown qvftps " + (home / "big.bin").string());
    const std::string ca = state + "/ca/ca.pem";

    auto storage = qv::storage::FtpStorage::open({"ftps://127.0.0.1:12122", "qvftps", "qv-test-pw", "", ca});
    if (!storage) {
        std::fprintf(stderr, "%s\n", storage.error().message().c_str());
        return 1;
    }
    qv::Place file{qv::PlaceKind::Remote, {}, "big.bin", "bench"};
    std::vector<std::byte> buffer(1 << 20);
    double ours = bench::best_ms(
        [&] {
            auto reader = (*storage)->open_read(file);
            if (!reader) {
                std::fprintf(stderr, "%s\n", reader.error().message().c_str());
                std::exit(1);
            }
            std::uint64_t at = 0;
            for (;;) {
                auto n = (*reader)->read_at(at, buffer);
                if (!n) {
                    std::fprintf(stderr, "%s\n", n.error().message().c_str());
                    std::exit(1);
                }
                if (*n == 0)
                    break;
                at += *n;
            }
            if (at != kSize) {
                std::fprintf(stderr, "read %llu bytes\n", static_cast<unsigned long long>(at));
                std::exit(1);
            }
        },
        3);
    double theirs = bench::best_ms(
        [&] {
            bench::shell_command("curl -sS --ssl-reqd --cacert " + ca +
                                 " -u qvftps:qv-test-pw ftp://127.0.0.1:12122/big.bin -o /dev/null");
        },
        3);
    std::printf("256 MiB download over FTP with TLS: ours %.1f ms, curl %.1f ms; speed ratio %.2f (target >= 0.8)\n",
                ours, theirs, theirs / ours);
    return 0;
}
