// Reads from each WebDAV test server through the storage adapter against curl on the same server in
// the same run: a whole 256 MiB file, and the same file in 2 MiB preview windows.
// Usage: tests/servers/webdav.sh start STATE; bench_remote STATE; tests/servers/webdav.sh stop STATE
#include "bench.hpp"
#include "fs/read_slice.hpp"
#include "storage/webdav/webdav.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The file divides evenly into 128 windows of 2 MiB, so the last window ends exactly at the last
// byte and no range runs past the end.
constexpr std::uint64_t kFileBytes = 256ull << 20;
constexpr std::uint64_t kWindow = 2ull << 20;
constexpr int kRuns = 3;

// `disk` is the folder below STATE that the server serves; `name` is used only for printing.
struct Server {
    const char* name;
    const char* endpoint;
    const char* disk;
};

// A file of the right size is kept from an earlier run. One of another size, such as one cut
// short, is truncated and written again.
void make_file(const std::filesystem::path& path) {
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) == kFileBytes)
        return;
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::uint64_t i = 0; i < kFileBytes / block.size(); ++i) {
        // One byte in every 4096 is set. As j is a multiple of 4096, the low byte of i + j is just
        // i: block 3 gets the value 3 at each of these places, and the 256 blocks all differ.
        for (std::size_t j = 0; j < block.size(); j += 4096)
            block[j] = static_cast<char>(i + j);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// The ratio is curl's time over ours, the reverse of bench::report, so higher is better. At 500 ms
// for us and 400 ms for curl it prints 512.0 and 640.0 MiB/s and a ratio of 0.80.
void report_throughput(const char* what, double ours_ms, double curl_ms) {
    double mib = static_cast<double>(kFileBytes) / (1 << 20);
    std::printf(
        "%-22s ours %8.1f ms (%7.1f MiB/s)   curl %8.1f ms (%7.1f MiB/s)   ratio %.2f (target >= 0.8)\n",
        what, ours_ms, mib / ours_ms * 1000, curl_ms, mib / curl_ms * 1000, curl_ms / ours_ms);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: bench_remote STATE (the folder given to tests/servers/webdav.sh start)\n");
        return 2;
    }
    const std::filesystem::path state = argv[1];
    // Each endpoint ends in a slash because the file name is appended to it directly to form
    // curl's URL.
    const Server servers[] = {{"apache", "http://127.0.0.1:18082/", "apache-root"},
                              {"rclone", "http://127.0.0.1:18081/", "rclone-root"}};
    for (const auto& server : servers) {
        // The file is written straight into the served folder, not uploaded, so the servers must
        // run on this machine's disk.
        make_file(state / server.disk / "bench.bin");
        qv::storage::WebdavSettings settings;
        settings.endpoint = server.endpoint;
        settings.username = "qv";
        settings.password = "dav pw";
        // One storage object serves both cases for this server, so making it isn't part of any
        // timed run.
        auto storage = qv::storage::webdav_storage(settings);
        if (!storage) {
            std::fprintf(stderr, "%s\n", storage.error().message().c_str());
            return 1;
        }
        qv::Place file;
        file.kind = qv::PlaceKind::Remote;
        file.inner = "bench.bin";
        // Allocated once, outside the timing; its size also sets how much read_at is asked for.
        std::vector<std::byte> whole(kFileBytes);

        std::printf("%s\n", server.name);
        double ours_whole = bench::best_ms(
            [&] {
                // Opening the reader is timed along with the read.
                auto reader = (*storage)->open_read(file);
                if (!reader || !(*reader)->read_at(0, whole)) {
                    std::fprintf(stderr, "read failed\n");
                    std::exit(1);
                }
            },
            kRuns);
        std::string url = std::string(server.endpoint) + "bench.bin";
        // The quotes keep the password's space inside one shell argument.
        std::string auth = "-u 'qv:dav pw' ";
        // -f turns an HTTP error into a non-zero exit, so shell_command stops the benchmark
        // instead of timing an error page.
        double curl_whole = bench::best_ms(
            [&] { bench::shell_command("curl -s -f " + auth + "-o /dev/null " + url); }, kRuns);
        report_throughput("whole file", ours_whole, curl_whole);

        double ours_windows = bench::best_ms(
            [&] {
                // The windows are read one after another, and only success is checked; the bytes
                // aren't compared.
                for (std::uint64_t offset = 0; offset < kFileBytes; offset += kWindow)
                    if (!qv::fs::read_slice_in(**storage, file, offset, kWindow)) {
                        std::fprintf(stderr, "read_slice failed\n");
                        std::exit(1);
                    }
            },
            kRuns);
        // curl gets every window in one process over one connection, as the adapter does.
        std::string config = (state / "bench-windows.curl").string();
        {
            // The inner scope closes the stream, so the whole config is on disk before curl reads
            // it.
            std::ofstream out(config);
            // HTTP ranges include both ends, hence the minus 1: the first window is 0-2097151 and
            // the next starts at 2097152.
            for (std::uint64_t offset = 0; offset < kFileBytes; offset += kWindow)
                out << "url = \"" << url << "\"\nrange = " << offset << "-" << offset + kWindow - 1
                    << "\noutput = \"/dev/null\"\n";
        }
        double curl_windows =
            bench::best_ms([&] { bench::shell_command("curl -s -f " + auth + "-K " + config); }, kRuns);
        report_throughput("2 MiB read_slice", ours_windows, curl_windows);
    }
    return 0;
}
