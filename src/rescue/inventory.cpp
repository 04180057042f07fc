// The store's front half: the library's inventory and the download queue.
#include "rescue/operations.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qv {

namespace {

// A new item as the library describes it; the rest is ours to set.
Item described(const Item& sent) {
    // Whatever state, path or verdict the batch carried is left behind: the fields not copied here
    // keep the defaults of Item.
    Item item;
    item.media_key = sent.media_key;
    item.label = sent.label;
    item.size_text = sent.size_text;
    item.size_bytes = sent.size_bytes;
    item.taken_ms = sent.taken_ms;
    item.taken_has_time = sent.taken_has_time;
    item.state = ItemState::Pending;
    return item;
}

// Refreshes a known item from the batch; whether the library's description of it changed.
bool refresh(Item& known, const Item& sent) {
    bool updated = false;
    if (known.state == ItemState::Deleted) {
        // The original is back online: it starts over, keeping where its last copy went.
        known.state = ItemState::Pending;
        known.approved = false;
        known.delete_after = false;
        known.dest_dir.clear();
        updated = true;
    }
    // A zero size, an empty label or a zero time in the batch counts as not given, so it never
    // wipes a known value. The size text follows the byte count: a new text with the same number
    // of bytes is ignored.
    if (sent.size_bytes != 0 && sent.size_bytes != known.size_bytes) {
        known.size_bytes = sent.size_bytes;
        known.size_text = sent.size_text;
        updated = true;
    }
    if (!sent.label.empty() && sent.label != known.label) {
        known.label = sent.label;
        updated = true;
    }
    if (sent.taken_ms != 0 && sent.taken_ms != known.taken_ms) {
        known.taken_ms = sent.taken_ms;
        known.taken_has_time = sent.taken_has_time;
        // The number went with the old time. merge_inventory calls number_days once the whole
        // batch is in.
        known.seq = 0;
        updated = true;
    }
    return updated;
}

// Shared by queued_items and health_counts, so the ready count and the queue before its limit
// follow one rule.
bool is_ready(const Item& item) {
    return item.state == ItemState::Queued && !item.dest_dir.empty();
}

} // namespace

InventoryCounts merge_inventory(Store& store, const std::vector<Item>& batch) {
    return store.change(2, [&](StoreEdit& edit) {
        // NOTE: the index holds views of the keys, so the list must not move while it grows.
        edit.reserve(edit.items().size() + batch.size());
        const auto& items = edit.items();
        std::unordered_map<std::string_view, std::size_t> index;
        index.reserve(items.size() + batch.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            index[items[i].media_key] = i;
        InventoryCounts counts;
        for (const auto& sent : batch) {
            if (sent.media_key.empty())
                continue;
            auto known = index.find(sent.media_key);
            if (known == index.end()) {
                // Taken before the append, the size is the new item's position: with 5 items held,
                // the new one lands at 5. A key repeated later in the batch is then found here and
                // refreshes that item instead of adding a second one.
                index.emplace(sent.media_key, items.size());
                edit.append(described(sent));
                ++counts.added;
                continue;
            }
            // The refresh works on a copy, so an item the batch leaves unchanged is never opened
            // for editing.
            Item refreshed = items[known->second];
            if (refresh(refreshed, sent)) {
                edit.item(known->second) = std::move(refreshed);
                ++counts.updated;
            }
        }
        edit.number_days();
        return counts;
    });
}

// Answers how many items were queued, which can be fewer than the keys given: unknown keys and
// deleted items are passed over, and a repeated key does not count twice.
std::uint64_t request_transfer(Store& store, const std::vector<std::string>& keys,
                               const std::string& dest_dir, bool delete_after) {
    std::unordered_set<std::string> wanted(keys.begin(), keys.end());
    return store.change(1, [&](StoreEdit& edit) {
        std::uint64_t count = 0;
        const auto& items = edit.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!wanted.contains(items[i].media_key) || items[i].state == ItemState::Deleted)
                continue;
            Item& item = edit.item(i);
            // A verified item keeps its download and its copy record; any other starts over with
            // no path, verdict or attempts.
            if (item.state != ItemState::Verified) {
                edit.drop_copy(i);
                item.local_path.clear();
                item.verdict.clear();
                item.detail.clear();
                item.downloaded_bytes = 0;
                item.attempts = 0;
            }
            item.dest_dir = dest_dir;
            item.delete_after = delete_after;
            item.state = ItemState::Queued;
            item.approved = false;
            ++count;
        }
        return count;
    });
}

std::vector<Item> queued_items(Store& store, std::uint64_t limit) {
    auto queue = store.read([](const std::vector<Item>& items) {
        std::vector<Item> ready;
        std::copy_if(items.begin(), items.end(), std::back_inserter(ready), is_ready);
        return ready;
    });
    // Fewest attempts first, then largest: an untried 1 MB item goes before a 9 MB one tried once.
    // Full ties keep store order.
    std::stable_sort(queue.begin(), queue.end(), [](const Item& a, const Item& b) {
        if (a.attempts != b.attempts)
            return a.attempts < b.attempts;
        return a.size_bytes > b.size_bytes;
    });
    // Cut only after sorting, so the items dropped are the last in line; a limit of 0 gives an
    // empty list.
    if (queue.size() > limit)
        queue.resize(limit);
    return queue;
}

HealthCounts health_counts(Store& store) {
    return store.read([](const std::vector<Item>& items) {
        HealthCounts counts;
        counts.total = items.size();
        for (const auto& item : items) {
            // Each comparison adds 1 or 0. An item queued without a folder counts as queued but
            // not as ready.
            counts.queued += item.state == ItemState::Queued;
            counts.ready += is_ready(item);
        }
        return counts;
    });
}

std::vector<Item> rescue_items(Store& store) {
    return store.items();
}

} // namespace qv
