// What the bridge and the page do to the rescue store: take the inventory, queue downloads, record
// their results, and release online originals only once their copies are safe.
#pragma once

#include "rescue/state.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct InventoryCounts {
    std::uint64_t added = 0;
    std::uint64_t updated = 0;
};

struct HealthCounts {
    std::uint64_t total = 0;
    std::uint64_t queued = 0;
    std::uint64_t ready = 0; // queued with a folder to file into
};

struct RescueSummary {
    std::uint64_t revision = 0;
    std::uint64_t total = 0;
    std::uint64_t pending = 0;
    std::uint64_t queued = 0;
    std::uint64_t verified = 0;
    std::uint64_t failed = 0;
    std::uint64_t deleted = 0;
    std::uint64_t bytes_verified = 0;
    std::uint64_t bytes_deleted = 0;
};
BOOST_DESCRIBE_STRUCT(RescueSummary, (),
                      (revision, total, pending, queued, verified, failed, deleted, bytes_verified,
                       bytes_deleted))

// Adds the batch's new keys as pending items and refreshes the known ones. Only the library's own
// description of an item is taken from the batch; everything else stays the user's and ours.
InventoryCounts merge_inventory(Store& store, const std::vector<Item>& batch);
// Queues the named items for download into `dest_dir`; deleted items stay deleted.
std::uint64_t request_transfer(Store& store, const std::vector<std::string>& keys,
                               const std::string& dest_dir, bool delete_after);
// The queued items that have a folder, fewest attempts first, then largest first.
std::vector<Item> queued_items(Store& store, std::uint64_t limit);
HealthCounts health_counts(Store& store);
std::vector<Item> rescue_items(Store& store);

// How far a file may be from the library's size of `size` bytes.
std::uint64_t size_tolerance(std::uint64_t size);

// Records a download of a queued or failed item after checking the file; other items are answered
// as they are. None when no item has the key. A file that is already another item's checked copy
// fails the item, however the two reports overlap.
std::optional<Item> mark_downloaded(Store& store, const std::string& key, const std::string& local_path,
                                    std::uint64_t bytes);
// Counts a failed download of a queued item; the third fails it. Other items are answered as they are.
std::optional<Item> mark_failed(Store& store, const std::string& key, const std::string& error);
std::uint64_t approve_items(Store& store, const std::vector<std::string>& keys, bool approved);
// The items whose online originals may go: verified, approved, and filed into their folder as the very
// file that verified, unchanged since, while the store is safely on disk. A copy that is not that
// file any more goes through the media check again first: it verifies anew or the item fails.
// NOTE: looks at the copies on disk; callers run it off the main thread.
std::vector<Item> deletable_items(Store& store, std::uint64_t limit);
std::uint64_t mark_deleted(Store& store, const std::vector<std::string>& keys);
// Checks the failed downloads once more; a copy completed since then verifies.
// NOTE: reads whole files; run it on the blocking pool.
std::uint64_t reverify_failed_items(Store& store);
RescueSummary rescue_summary(Store& store);

} // namespace qv
