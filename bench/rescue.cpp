// The photos rescue at the size of a real library: 100,000 items merged in batches, 10,000 downloads
// reported, the "photos://" folder listed. No peer tool keeps such a store, so each figure is printed
// beside its goal instead of a ratio.
#include "bench.hpp"

#include "rescue/operations.hpp"
#include "storage/photos.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Takes one store through the life of its items: merged, queued for download, reported as
// downloaded, then queried, and at last loaded into a second store from the same file. Each step
// works on what the one before it left, so their order is fixed. The first kDownloads items are
// the ones that get queued and reported; the rest only give the store its size.
constexpr std::size_t kItems = 100'000;
constexpr std::size_t kBatch = 10'000;
constexpr std::size_t kDownloads = 10'000;

double since(bench::Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(bench::Clock::now() - start).count();
}

std::string key_of(std::size_t n) {
    // Seven characters and 20 padded digits make 27, which fits with the terminator. The key
    // depends on n alone, so the download steps can rebuild the keys that the merge used.
    char text[48];
    std::snprintf(text, sizeof text, "AF1QipN%020zu", n);
    return text;
}

std::uint64_t size_on_disk(const std::filesystem::path& path) {
    // With an error code the call does not throw; a file that is not there counts as 0 bytes, so
    // an absent journal prints as 0.0 MB.
    std::error_code missing;
    auto size = std::filesystem::file_size(path, missing);
    return missing ? 0 : size;
}

} // namespace

int main() {
    // The process id keeps the folders of simultaneous runs apart.
    auto root = std::filesystem::temp_directory_path() / ("qv-bench-rescue-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "dl");
    std::filesystem::create_directories(root / "photos");
    auto file = root / "data/photos-rescue.json";
    std::ifstream fixture(std::string(QV_MEDIA_FIXTURES) + "/photo.jpg", std::ios::binary);
    std::string photo((std::istreambuf_iterator<char>(fixture)), {});

    qv::Store store;
    qv::set_store_path(store, file);
    qv::load_store(store);

    std::printf("merge of %zu items in batches of %zu:\n", kItems, kBatch);
    // A fixed seed gives the same sizes and dates on each run, so figures can be compared.
    std::mt19937_64 random(7);
    for (std::size_t first = 0; first < kItems; first += kBatch) {
        std::vector<qv::Item> batch;
        for (std::size_t n = first; n < first + kBatch; ++n) {
            qv::Item item;
            item.media_key = key_of(n);
            item.label = "IMG_" + std::to_string(n) + ".jpg";
            // Items to be downloaded carry the fixture's real size, the same one reported for them
            // later; the others get 1,000,000 to 7,999,999 bytes.
            item.size_bytes = n < kDownloads ? photo.size() : 1'000'000 + random() % 7'000'000;
            item.size_text = std::to_string(item.size_bytes / 1000) + " KB";
            // Whole seconds, spread over about 1,157 days from the base time.
            item.taken_ms = 1'600'000'000'000ULL + (random() % 100'000'000) * 1000;
            item.taken_has_time = true;
            batch.push_back(std::move(item));
        }
        // Started after the batch is built, so only the merge is timed. Each batch meets a larger
        // store than the last, which shows how the cost grows.
        auto start = bench::Clock::now();
        auto counts = qv::merge_inventory(store, batch);
        std::printf("  batch %2zu: %8.1f ms (%llu added)\n", first / kBatch + 1, since(start),
                    static_cast<unsigned long long>(counts.added));
    }
    std::printf("  file %.1f MB, journal %.1f MB\n", size_on_disk(file) / 1e6,
                size_on_disk(qv::journal_path(file)) / 1e6);

    std::vector<std::string> keys;
    for (std::size_t n = 0; n < kDownloads; ++n)
        keys.push_back(key_of(n));
    auto start = bench::Clock::now();
    qv::request_transfer(store, keys, (root / "photos").string(), true);
    std::printf("queue %zu items: %.1f ms\n", kDownloads, since(start));

    // All files are written before the first report, which keeps their writing out of the timings.
    for (std::size_t n = 0; n < kDownloads; ++n)
        std::ofstream(root / "dl" / (std::to_string(n) + ".jpg"), std::ios::binary) << photo;
    std::vector<double> reports;
    for (std::size_t n = 0; n < kDownloads; ++n) {
        auto path = (root / "dl" / (std::to_string(n) + ".jpg")).string();
        auto one = bench::Clock::now();
        auto item = qv::mark_downloaded(store, keys[n], path, photo.size());
        reports.push_back(since(one));
        // Any state but Verified ends the run, so the figures cover accepted downloads only.
        if (!item || item->state != qv::ItemState::Verified) {
            std::fprintf(stderr, "download %zu did not verify\n", n);
            return 1;
        }
    }
    // The percentiles below are read by index from the sorted list: of 10,000 reports, the median
    // is entry 5,000, p99 entry 9,900 and the maximum the last.
    std::sort(reports.begin(), reports.end());
    double total = 0;
    for (double ms : reports)
        total += ms;
    std::printf("download reports at %zu items: mean %.3f ms, median %.3f ms, p99 %.3f ms, max %.1f ms"
                "   (goal < 5 ms; no peer tool)\n",
                kItems, total / reports.size(), reports[reports.size() / 2],
                reports[reports.size() * 99 / 100], reports.back());
    std::printf("  file %.1f MB, journal %.1f MB\n", size_on_disk(file) / 1e6,
                size_on_disk(qv::journal_path(file)) / 1e6);

    std::size_t entries = 0;
    double listing = bench::best_ms([&] { entries = qv::storage::list_photos_dir(store).entries.size(); }, 3);
    std::printf("list photos:// (%zu entries): %.1f ms   (goal < 1000 ms; no peer tool)\n", entries, listing);
    double summary = bench::best_ms([&] { (void)qv::rescue_summary(store); }, 5);
    std::printf("rescue summary: %.2f ms\n", summary);
    double deletable = bench::best_ms([&] { (void)qv::deletable_items(store, 250); }, 3);
    std::printf("deletable (250 of %zu approved, copies checked on the disk): %.1f ms\n", kDownloads,
                deletable);

    start = bench::Clock::now();
    // An empty second store on the same path, so this times reading back what the first one wrote.
    // The path has to be set before the load.
    qv::Store again;
    qv::set_store_path(again, file);
    qv::load_store(again);
    std::printf("load at start (file and journal, written back whole): %.1f ms\n", since(start));

    std::filesystem::remove_all(root);
    return 0;
}
