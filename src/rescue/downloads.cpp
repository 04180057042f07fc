// The store's back half: download results, approval, the release of online originals, the summary.
#include "rescue/operations.hpp"

#include "platform/posix.hpp"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unordered_set>

namespace qv {

namespace {

using rescue::Verdict;

// What a copy's size must match: the library's size within its tolerance, else the exact count.
struct SizeRule {
    std::optional<std::uint64_t> expected;
    std::optional<std::uint64_t> tolerance;
};

SizeRule size_rule(std::uint64_t size_bytes, std::uint64_t bytes) {
    if (size_bytes != 0)
        return {size_bytes, size_tolerance(size_bytes)};
    if (bytes != 0)
        return {bytes, 0};
    return {};
}

bool fits(const SizeRule& rule, std::uint64_t size) {
    if (!rule.expected)
        return size != 0;
    auto difference = size > *rule.expected ? size - *rule.expected : *rule.expected - size;
    return difference <= rule.tolerance.value_or(0);
}

Item* first_with(std::vector<Item>& items, const std::string& key) {
    auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.media_key == key; });
    return found == items.end() ? nullptr : &*found;
}

const Item* first_with(const std::vector<Item>& items, const std::string& key) {
    return first_with(const_cast<std::vector<Item>&>(items), key);
}

bool takes_downloads(const Item& item) {
    return item.state == ItemState::Queued || item.state == ItemState::Failed;
}

bool released(const Item& item) {
    return item.state == ItemState::Verified && item.approved;
}

// The copies every item but the first with `key` has recorded.
std::vector<std::string> other_copies(const std::vector<Item>& items, const std::string& key) {
    std::vector<std::string> copies;
    const Item* own = first_with(items, key);
    for (const auto& item : items)
        if (&item != own && !item.local_path.empty())
            copies.push_back(item.local_path);
    return copies;
}

// The other item copy that is the very file at `path`, by device and inode, so one file never
// stands for two originals.
std::optional<std::string> shared_copy(const std::string& path, const std::vector<std::string>& copies) {
    auto own = posix::stat(path, posix::Follow::Yes);
    if (!own)
        return std::nullopt;
    for (const auto& copy : copies) {
        auto other = posix::stat(copy, posix::Follow::Yes);
        if (other && other->st_dev == own->st_dev && other->st_ino == own->st_ino)
            return copy;
    }
    return std::nullopt;
}

std::string shared_detail(const std::string& copy) {
    return "the file is already the copy of another item (" + copy + ")";
}

bool fit_for_release(const Item& item) {
    return released(item) && item.file_error.empty() && download_filed(item);
}

// Whether the filed copy is still there as the regular file of the size that verified.
bool copy_present(const Item& item) {
    auto info = posix::stat(item.local_path, posix::Follow::No);
    return info && S_ISREG(info->st_mode) &&
           fits(size_rule(item.size_bytes, item.downloaded_bytes), std::uint64_t(info->st_size));
}

bool same_release(const Item& now, const Item& seen) {
    return fit_for_release(now) && now.local_path == seen.local_path && now.dest_dir == seen.dest_dir &&
           now.size_bytes == seen.size_bytes && now.downloaded_bytes == seen.downloaded_bytes;
}

} // namespace

bool download_filed(const Item& item) {
    if (item.dest_dir.empty() || item.local_path.empty())
        return false;
    std::filesystem::path folder = std::filesystem::path(item.dest_dir).lexically_normal();
    std::filesystem::path copy = std::filesystem::path(item.local_path).lexically_normal();
    if (!folder.is_absolute() || !copy.is_absolute())
        return false;
    auto inside = copy.lexically_relative(folder);
    return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

std::uint64_t size_tolerance(std::uint64_t size) {
    std::uint64_t unit = size < 1'000'000 ? 1'000 : size < 1'000'000'000 ? 100'000 : 100'000'000;
    return unit / 100 + unit / 2;
}

std::optional<Item> mark_downloaded(Store& store, const std::string& key, const std::string& local_path,
                                    std::uint64_t bytes) {
    struct Seen {
        std::optional<Item> answer; // set when the report changes nothing
        std::uint64_t size_bytes = 0;
        std::vector<std::string> copies;
    };
    auto seen = store.read([&](const std::vector<Item>& items) -> std::optional<Seen> {
        const Item* item = first_with(items, key);
        if (!item)
            return std::nullopt;
        if (!takes_downloads(*item))
            return Seen{*item, 0, {}};
        return Seen{std::nullopt, item->size_bytes, other_copies(items, key)};
    });
    if (!seen)
        return std::nullopt;
    if (seen->answer)
        return seen->answer;

    auto rule = size_rule(seen->size_bytes, bytes);
    auto report = rescue::verify_media_file(local_path, rule.expected, rule.tolerance);
    auto shared = shared_copy(local_path, seen->copies);

    return store.change_when(1, [&](std::vector<Item>& items, bool& changed) -> std::optional<Item> {
        Item* item = first_with(items, key);
        if (!item)
            return std::nullopt;
        if (!takes_downloads(*item))
            return *item;
        if (!shared)
            for (const auto& other : items)
                if (&other != item && !other.local_path.empty() && other.local_path == local_path)
                    shared = other.local_path;
        item->downloaded_bytes = bytes;
        if (shared) {
            // NOTE: the path stays unrecorded, so nothing later verifies the other item's file as this one's.
            item->verdict = verdict_item_text(Verdict::Unreadable);
            item->detail = shared_detail(*shared);
            item->state = ItemState::Failed;
        } else {
            item->verdict = verdict_item_text(report.verdict);
            item->detail = report.detail;
            item->local_path = local_path;
            if (report.verdict == Verdict::Ok) {
                // The size that verified, so a later change of the copy shows.
                if (bytes == 0 && item->size_bytes == 0)
                    item->downloaded_bytes = report.bytes;
                item->approved = item->delete_after;
                item->state = ItemState::Verified;
            } else {
                item->state = ItemState::Failed;
            }
        }
        changed = true;
        return *item;
    });
}

std::optional<Item> mark_failed(Store& store, const std::string& key, const std::string& error) {
    return store.change_when(1, [&](std::vector<Item>& items, bool& changed) -> std::optional<Item> {
        Item* item = first_with(items, key);
        if (!item)
            return std::nullopt;
        if (item->state != ItemState::Queued)
            return *item;
        ++item->attempts;
        item->detail = error;
        if (item->attempts >= 3) {
            item->state = ItemState::Failed;
            item->verdict = "download_failed";
        }
        changed = true;
        return *item;
    });
}

std::uint64_t approve_items(Store& store, const std::vector<std::string>& keys, bool approved) {
    std::unordered_set<std::string> named(keys.begin(), keys.end());
    return store.change(1, [&](std::vector<Item>& items) {
        std::uint64_t count = 0;
        for (auto& item : items) {
            if (!named.contains(item.media_key) || (approved && item.state != ItemState::Verified))
                continue;
            item.approved = approved;
            ++count;
        }
        return count;
    });
}

std::vector<Item> deletable_items(Store& store, std::uint64_t limit) {
    if (limit == 0)
        return {};
    auto candidates = store.read([](const std::vector<Item>& items) {
        std::vector<Item> fit;
        std::copy_if(items.begin(), items.end(), std::back_inserter(fit), fit_for_release);
        return fit;
    });
    std::erase_if(candidates, [](const Item& item) { return !copy_present(item); });
    // Anything may have changed while the copies were looked at.
    auto offered = store.read([&](const std::vector<Item>& items) {
        std::vector<Item> still;
        for (const auto& seen : candidates) {
            if (still.size() >= limit)
                break;
            auto now = std::find_if(items.begin(), items.end(), [&](const Item& item) {
                return item.media_key == seen.media_key && same_release(item, seen);
            });
            if (now != items.end())
                still.push_back(*now);
        }
        return still;
    });
    // NOTE: while the store is not safely on disk, a crash could forget where the copies went.
    if (store.persist_failure())
        return {};
    return offered;
}

std::uint64_t mark_deleted(Store& store, const std::vector<std::string>& keys) {
    std::unordered_set<std::string> named(keys.begin(), keys.end());
    return store.change(1, [&](std::vector<Item>& items) {
        std::uint64_t count = 0;
        for (auto& item : items) {
            if (!named.contains(item.media_key) || !released(item))
                continue;
            item.state = ItemState::Deleted;
            ++count;
        }
        return count;
    });
}

std::uint64_t reverify_failed_items(Store& store) {
    struct Candidate {
        std::string key;
        std::string path;
        std::uint64_t size = 0;
        std::vector<std::string> copies;
    };
    auto candidates = store.read([](const std::vector<Item>& items) {
        std::vector<Candidate> found;
        for (const auto& item : items)
            if (item.state == ItemState::Failed && !item.local_path.empty() && item.size_bytes != 0 &&
                item.verdict != "download_failed")
                found.push_back({item.media_key, item.local_path, item.size_bytes, other_copies(items, item.media_key)});
        return found;
    });
    std::vector<std::pair<Candidate, rescue::MediaReport>> passed;
    for (auto& candidate : candidates) {
        if (!posix::stat(candidate.path, posix::Follow::No))
            continue;
        auto report = rescue::verify_media_file(candidate.path, candidate.size, size_tolerance(candidate.size));
        if (report.verdict == Verdict::Ok && !shared_copy(candidate.path, candidate.copies))
            passed.emplace_back(std::move(candidate), std::move(report));
    }
    if (passed.empty())
        return 0;
    return store.change(1, [&](std::vector<Item>& items) {
        std::uint64_t count = 0;
        for (const auto& [candidate, report] : passed) {
            Item* item = first_with(items, candidate.key);
            // Only the failure that was checked turns verified, not whatever the item became since.
            if (!item || item->state != ItemState::Failed || item->local_path != candidate.path)
                continue;
            item->state = ItemState::Verified;
            item->verdict = verdict_item_text(Verdict::Ok);
            item->detail = report.detail;
            item->approved = item->delete_after;
            ++count;
        }
        return count;
    });
}

RescueSummary rescue_summary(Store& store) {
    return store.read([&](const std::vector<Item>& items) {
        RescueSummary summary;
        summary.revision = store.revision();
        summary.total = items.size();
        for (const auto& item : items) {
            auto bytes = std::max(item.size_bytes, item.downloaded_bytes);
            switch (item.state.value_or(ItemState::Pending)) {
            case ItemState::Pending: ++summary.pending; break;
            case ItemState::Queued: ++summary.queued; break;
            case ItemState::Verified:
                ++summary.verified;
                summary.bytes_verified += bytes;
                break;
            case ItemState::Failed: ++summary.failed; break;
            case ItemState::Deleted:
                ++summary.deleted;
                summary.bytes_deleted += bytes;
                break;
            }
        }
        return summary;
    });
}

} // namespace qv
