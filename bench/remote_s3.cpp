// Times reading and writing a 256 MiB object on s3rver through the S3 storage against curl on the
// same server in the same run, and prints the throughput ratios.
#include "bench.hpp"

#include "storage/s3/s3.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using bench::best_ms;
using bench::shell_command;

// Measures writes first and reads second, because the reads fetch the objects ours.bin and
// curl.bin that the write runs leave on the server. Our side goes through one storage object in
// windows, while curl is started anew for each run and moves the object in a single request. Each
// side's best time goes to print_ratio.
constexpr std::size_t kObject = 256u << 20;
// Must divide kObject evenly, as it does here into 16 windows: the write loop takes a full subspan
// each time, and the read loop exits on any window that comes back short.
constexpr std::size_t kWindow = 16u << 20;
constexpr const char* kPort = "14571";

qv::Place at(const std::string& inner) {
    return {.kind = qv::PlaceKind::Remote, .file = {}, .inner = inner, .connection = "bench"};
}

void must(const qv::Result<void>& result, const char* what) {
    if (result)
        return;
    std::fprintf(stderr, "%s failed: %s\n", what, result.error().message().c_str());
    std::exit(1);
}

void print_ratio(const char* what, double ours, const char* peer, double theirs) {
    // Dividing peer time by ours makes higher better for us: 500 ms against 400 ms gives 512 and
    // 640 MiB/s and a ratio of 0.80, just on the target.
    double mib = static_cast<double>(kObject) / (1 << 20);
    std::printf("%-6s ours %7.1f ms (%6.1f MiB/s)   %-24s %7.1f ms (%6.1f MiB/s)   throughput ratio %.2f (target >= 0.8)\n",
                what, ours, mib * 1000 / ours, peer, theirs, mib * 1000 / theirs, theirs / ours);
}

} // namespace

int main() {
    // Not const, because mkdtemp writes the final name over the X's in place.
    std::string base = (std::filesystem::temp_directory_path() / "qv-bench-s3-XXXXXX").string();
    if (!::mkdtemp(base.data()))
        return 1;
    const std::string servers = QV_SOURCE_DIR "/tests/servers";
    shell_command(servers + "/s3rver.sh start " + base + "/server " + kPort);

    auto made = qv::storage::make_s3_storage(
        {"testbucket", "us-east-1", std::string("http://127.0.0.1:") + kPort, "S3RVER", "S3RVER", ""});
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().message().c_str());
        return 1;
    }
    auto& s3 = **made;

    std::string content(kObject, '\0');
    // Varied but repeatable bytes: bits 13 to 20 of the product are kept, so byte 0 is 0 and byte
    // 1 is 187.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string file = base + "/object.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // curl uploads it.
    std::ofstream(file, std::ios::binary) << content;

    double ours_put = best_ms(
        [&] {
            auto writer = s3.create(at("ours.bin"), 0644);
            if (!writer)
                std::exit(1);
            for (std::size_t at_byte = 0; at_byte < content.size(); at_byte += kWindow)
                must((*writer)->write(std::as_bytes(std::span(content).subspan(at_byte, kWindow))), "write");
            // Each run writes the same key again, so the commit has to allow replacing; it is
            // timed as part of the write.
            must((*writer)->commit(qv::Replace::Yes), "commit");
        },
        3);
    // s3rver does not check signatures, so curl needs only the payload header it insists on.
    const std::string url = std::string("http://127.0.0.1:") + kPort + "/testbucket/";
    double curl_put = best_ms(
        [&] {
            shell_command("curl -sf -o /dev/null -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' -T '" + file + "' " + url +
                          "curl.bin");
        },
        3);

    std::vector<std::byte> window(kWindow);
    double ours_get = best_ms([&] {
        auto reader = s3.open_read(at("ours.bin"));
        if (!reader)
            std::exit(1);
        for (std::uint64_t offset = 0; offset < kObject; offset += kWindow) {
            auto n = (*reader)->read_at(offset, window);
            if (!n || *n != kWindow)
                std::exit(1);
        }
    });
    double curl_get = best_ms([&] {
        shell_command("curl -sf -o /dev/null -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' " + url + "curl.bin");
    });

    std::printf("a %zu MiB object on s3rver (127.0.0.1), best of runs; ours reads in %zu MiB ranged windows\n",
                kObject >> 20, kWindow >> 20);
    print_ratio("read", ours_get, "curl GET", curl_get);
    print_ratio("write", ours_put, "curl PUT", curl_put);

    // Stopped before its folder goes, since the server's state lies under base.
    shell_command(servers + "/s3rver.sh stop " + base + "/server");
    std::filesystem::remove_all(base);
    return 0;
}
