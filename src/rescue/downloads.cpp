// The store's back half: download results, approval, the release of online originals, the summary.
#include "rescue/operations.hpp"

#include "platform/posix.hpp"
#include "rescue/copies.hpp"

#include <algorithm>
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

std::optional<std::size_t> first_index(const std::vector<Item>& items, const std::string& key) {
    auto found =
        std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.media_key == key; });
    if (found == items.end())
        return std::nullopt;
    return std::size_t(found - items.begin());
}

bool takes_downloads(const Item& item) {
    return item.state == ItemState::Queued || item.state == ItemState::Failed;
}

bool released(const Item& item) {
    return item.state == ItemState::Verified && item.approved;
}

std::string shared_detail(const std::string& copy) {
    return "the file is already the copy of another item (" + copy + ")";
}

constexpr std::string_view kChangedWhileChecked = "the file changed while it was checked";

bool fit_for_release(const Item& item) {
    return released(item) && item.file_error.empty() && !item.dest_dir.empty() && !item.local_path.empty();
}

bool same_release(const Item& now, const Item& seen) {
    return fit_for_release(now) && now.media_key == seen.media_key && now.local_path == seen.local_path &&
           now.dest_dir == seen.dest_dir && now.size_bytes == seen.size_bytes &&
           now.downloaded_bytes == seen.downloaded_bytes;
}

// What a look at an item's download found, outside the lock.
struct Check {
    rescue::MediaReport report;
    std::optional<FileIdentity> file; // the file that was checked, when it held still
    // The path of another item's download that the store took for this same file, but that holds
    // another file now (the old one replaced and its inode number given again).
    std::optional<std::string> stale_owner;
};

// Runs the media check on `path`, and says which file it checked when nothing changed under it.
Check check_download(const std::string& path, const SizeRule& rule) {
    auto before = file_identity(path);
    Check check{rescue::verify_media_file(path, rule.expected, rule.tolerance), std::nullopt, std::nullopt};
    auto after = file_identity(path);
    if (before && after && *before == *after)
        check.file = after;
    else if (check.report.verdict == Verdict::Ok)
        check.report = {.path = path,
                        .format = "unknown",
                        .bytes = check.report.bytes,
                        .expected_bytes = rule.expected,
                        .verdict = Verdict::Unreadable,
                        .detail = std::string(kChangedWhileChecked),
                        .safe_to_delete_source = false};
    return check;
}

// Records the check's result on the item at `index`: verified with its copy's identity, or failed.
// A file that is already another item's checked copy fails this item, whatever the check said.
// Whether the item the store takes for the owner of the checked file still has that file; looked at
// outside the lock, decided under it.
void look_at_owner(Store& store, const std::string& key, Check& check) {
    if (!check.file)
        return;
    auto owner_path = store.read_with_copies(
        [&](const std::vector<Item>& items, const StoreEdit& view) -> std::optional<std::string> {
            auto index = first_index(items, key);
            auto owner = view.owner_of(*check.file, index.value_or(items.size()));
            if (!owner)
                return std::nullopt;
            return items[*owner].local_path;
        });
    if (!owner_path)
        return;
    // NOTE: an owner whose file is not there at all keeps its claim: the filing may be moving it.
    auto now = file_identity(*owner_path);
    if (now && (now->dev != check.file->dev || now->ino != check.file->ino))
        check.stale_owner = owner_path;
}

// True when it verified; the caller then sets the item's state and approval.
bool record_check(StoreEdit& edit, std::size_t index, const std::string& path, const Check& check,
                  std::string filed_into = {}) {
    std::optional<std::size_t> owner;
    if (check.file)
        owner = edit.owner_of(*check.file, index);
    if (owner && check.stale_owner == edit.items()[*owner].local_path)
        owner.reset();
    Item& item = edit.item(index);
    if (owner) {
        // NOTE: the path stays unrecorded, so nothing later takes the other item's file for this one's.
        item.verdict = verdict_item_text(Verdict::Unreadable);
        item.detail = shared_detail(edit.items()[*owner].local_path);
        item.state = ItemState::Failed;
        if (item.local_path == path) {
            // A download found to be another item's file is no copy of this one at all.
            edit.drop_copy(index);
            item.local_path.clear();
        }
        return false;
    }
    item.verdict = verdict_item_text(check.report.verdict);
    item.detail = check.report.detail;
    item.local_path = path;
    if (check.report.verdict != Verdict::Ok) {
        item.state = ItemState::Failed;
        // A failed download is still this item's file: no other item takes it for its own.
        if (check.file)
            edit.set_copy(index, {item.media_key, path, check.file, false, {}});
        else
            edit.drop_copy(index);
        return false;
    }
    edit.set_copy(index, {item.media_key, path, check.file, true, std::move(filed_into)});
    return true;
}

} // namespace

std::uint64_t size_tolerance(std::uint64_t size) {
    std::uint64_t unit = size < 1'000'000 ? 1'000 : size < 1'000'000'000 ? 100'000 : 100'000'000;
    return unit / 100 + unit / 2;
}

std::optional<Item> mark_downloaded(Store& store, const std::string& key, const std::string& local_path,
                                    std::uint64_t bytes) {
    struct Seen {
        std::optional<Item> answer; // set when the report changes nothing
        std::uint64_t size_bytes = 0;
    };
    auto seen = store.read([&](const std::vector<Item>& items) -> std::optional<Seen> {
        auto index = first_index(items, key);
        if (!index)
            return std::nullopt;
        const Item& item = items[*index];
        if (!takes_downloads(item))
            return Seen{item, 0};
        return Seen{std::nullopt, item.size_bytes};
    });
    if (!seen)
        return std::nullopt;
    if (seen->answer)
        return seen->answer;

    auto check = check_download(local_path, size_rule(seen->size_bytes, bytes));
    look_at_owner(store, key, check);

    // NOTE: whether another item already has this very file is decided and recorded under one lock,
    // so two reports at the same moment cannot both take it.
    return store.change_when(1, [&](StoreEdit& edit) -> std::optional<Item> {
        auto index = first_index(edit.items(), key);
        if (!index)
            return std::nullopt;
        if (!takes_downloads(edit.items()[*index]))
            return edit.items()[*index];
        Item& item = edit.item(*index);
        item.downloaded_bytes = bytes;
        if (record_check(edit, *index, local_path, check)) {
            // The size that verified, so a later change of the copy shows.
            if (bytes == 0 && item.size_bytes == 0)
                item.downloaded_bytes = check.report.bytes;
            item.approved = item.delete_after;
            item.state = ItemState::Verified;
        }
        return item;
    });
}

std::optional<Item> mark_failed(Store& store, const std::string& key, const std::string& error) {
    return store.change_when(1, [&](StoreEdit& edit) -> std::optional<Item> {
        auto index = first_index(edit.items(), key);
        if (!index)
            return std::nullopt;
        if (edit.items()[*index].state != ItemState::Queued)
            return edit.items()[*index];
        Item& item = edit.item(*index);
        ++item.attempts;
        item.detail = error;
        if (item.attempts >= 3) {
            item.state = ItemState::Failed;
            item.verdict = "download_failed";
        }
        return item;
    });
}

std::uint64_t approve_items(Store& store, const std::vector<std::string>& keys, bool approved) {
    std::unordered_set<std::string> named(keys.begin(), keys.end());
    return store.change(1, [&](StoreEdit& edit) {
        std::uint64_t count = 0;
        const auto& items = edit.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!named.contains(items[i].media_key) || (approved && items[i].state != ItemState::Verified))
                continue;
            if (items[i].approved != approved)
                edit.item(i).approved = approved;
            ++count;
        }
        return count;
    });
}

namespace {

// An approved item looked at for release, with what was known of its copy when it was taken.
struct ReleaseCandidate {
    std::size_t index = 0;
    Item item;
    std::optional<CopyRecord> record;
};

// Whether the record vouches for the copy as it is now: the very file that verified, unchanged,
// in the item's folder.
bool still_vouched(const ReleaseCandidate& candidate) {
    const auto& record = candidate.record;
    if (!record || !record->file || !record->checked || record->filed_into != candidate.item.dest_dir)
        return false;
    auto now = regular_file_identity(candidate.item.local_path);
    return now && *now == *record->file && lies_in_folder(candidate.item.local_path, candidate.item.dest_dir);
}

} // namespace

std::vector<Item> deletable_items(Store& store, std::uint64_t limit) {
    if (limit == 0 || store.persist_failure())
        return {};
    // Enough vouched copies to fill the answer, and as many others to check again, so one request's
    // work stays bounded however many copies changed.
    auto candidates = store.read_with_copies([&](const std::vector<Item>& items, const StoreEdit& view) {
        std::vector<ReleaseCandidate> found;
        std::uint64_t vouched = 0;
        std::uint64_t doubtful = 0;
        for (std::size_t i = 0; i < items.size() && (vouched < limit || doubtful < limit); ++i) {
            if (!fit_for_release(items[i]))
                continue;
            const CopyRecord* record = view.copy(i);
            bool known = record && record->file && record->checked && record->filed_into == items[i].dest_dir;
            if ((known && vouched >= limit) || (!known && doubtful >= limit))
                continue;
            (known ? vouched : doubtful) += 1;
            found.push_back({i, items[i], record ? std::optional<CopyRecord>(*record) : std::nullopt});
        }
        return found;
    });
    // Copies that are not the file that verified go back to the media check before they may go.
    std::vector<std::pair<std::size_t, Check>> rechecked;
    for (std::size_t n = 0; n < candidates.size(); ++n) {
        auto& candidate = candidates[n];
        if (still_vouched(candidate))
            continue;
        const auto& item = candidate.item;
        bool seen_filed = candidate.record && candidate.record->filed_into == item.dest_dir;
        if (!file_identity(item.local_path)) {
            // NOTE: a download the filing has not recorded yet may be on its way into the folder.
            if (!seen_filed)
                continue;
        } else if (!regular_file_identity(item.local_path) ||
                   !lies_in_folder(item.local_path, item.dest_dir)) {
            continue; // a link, or outside its folder: the filing takes it up, never the release
        }
        // A copy that verified once must still hold the bytes it held then, to the byte.
        const auto& record = candidate.record;
        auto rule = record && record->file && record->checked
                        ? SizeRule{record->file->size, 0}
                        : size_rule(item.size_bytes, item.downloaded_bytes);
        auto check = check_download(item.local_path, rule);
        look_at_owner(store, item.media_key, check);
        rechecked.emplace_back(n, std::move(check));
    }
    if (!rechecked.empty()) {
        store.change_when(1, [&](StoreEdit& edit) {
            for (auto& [n, check] : rechecked) {
                auto& candidate = candidates[n];
                if (candidate.index >= edit.items().size() ||
                    !same_release(edit.items()[candidate.index], candidate.item))
                    continue;
                if (record_check(edit, candidate.index, candidate.item.local_path, check,
                                 candidate.item.dest_dir))
                    candidate.record = *edit.copy(candidate.index);
            }
            return true;
        });
    }
    // Anything may have changed while the copies were looked at.
    auto offered = store.read_with_copies([&](const std::vector<Item>& items, const StoreEdit& view) {
        std::vector<Item> still;
        for (const auto& candidate : candidates) {
            if (still.size() >= limit)
                break;
            if (candidate.index >= items.size() || !same_release(items[candidate.index], candidate.item))
                continue;
            const CopyRecord* record = view.copy(candidate.index);
            if (!record || !candidate.record || !record->file || !record->checked ||
                record->file != candidate.record->file || record->filed_into != candidate.item.dest_dir)
                continue;
            still.push_back(items[candidate.index]);
        }
        return still;
    });
    std::erase_if(offered, [&](const Item& item) {
        auto candidate = std::find_if(candidates.begin(), candidates.end(), [&](const ReleaseCandidate& c) {
            return c.item.media_key == item.media_key;
        });
        return candidate == candidates.end() || !still_vouched(*candidate);
    });
    // NOTE: while the store is not safely on disk, a crash could forget where the copies went.
    if (store.persist_failure())
        return {};
    return offered;
}

std::uint64_t mark_deleted(Store& store, const std::vector<std::string>& keys) {
    std::unordered_set<std::string> named(keys.begin(), keys.end());
    return store.change(1, [&](StoreEdit& edit) {
        std::uint64_t count = 0;
        const auto& items = edit.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!named.contains(items[i].media_key) || !released(items[i]))
                continue;
            edit.item(i).state = ItemState::Deleted;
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
    };
    auto candidates = store.read([](const std::vector<Item>& items) {
        std::vector<Candidate> found;
        for (const auto& item : items)
            if (item.state == ItemState::Failed && !item.local_path.empty() && item.size_bytes != 0 &&
                item.verdict != "download_failed")
                found.push_back({item.media_key, item.local_path, item.size_bytes});
        return found;
    });
    std::vector<std::pair<Candidate, Check>> passed;
    for (auto& candidate : candidates) {
        if (!posix::stat(candidate.path, posix::Follow::No))
            continue;
        auto check = check_download(candidate.path, size_rule(candidate.size, 0));
        look_at_owner(store, candidate.key, check);
        if (check.report.verdict == Verdict::Ok)
            passed.emplace_back(std::move(candidate), std::move(check));
    }
    if (passed.empty())
        return 0;
    return store.change(1, [&](StoreEdit& edit) {
        std::uint64_t count = 0;
        for (const auto& [candidate, check] : passed) {
            auto index = first_index(edit.items(), candidate.key);
            // Only the failure that was checked turns verified, not whatever the item became since.
            if (!index || edit.items()[*index].state != ItemState::Failed ||
                edit.items()[*index].local_path != candidate.path)
                continue;
            auto owner = edit.owner_of(*check.file, *index);
            if (owner && check.stale_owner != edit.items()[*owner].local_path)
                continue;
            Item& item = edit.item(*index);
            record_check(edit, *index, candidate.path, check);
            item.state = ItemState::Verified;
            item.verdict = verdict_item_text(Verdict::Ok);
            item.detail = check.report.detail;
            item.approved = item.delete_after;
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
            case ItemState::Pending:
                ++summary.pending;
                break;
            case ItemState::Queued:
                ++summary.queued;
                break;
            case ItemState::Verified:
                ++summary.verified;
                summary.bytes_verified += bytes;
                break;
            case ItemState::Failed:
                ++summary.failed;
                break;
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
