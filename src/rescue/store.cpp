// The rescue file and its journal: every change goes into the journal as one record, whole or not at
// all; the file is written whole from time to time and the journal starts again behind it. An
// unreadable file is never written over.
#include "rescue/state.hpp"

#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/posix.hpp"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <span>

namespace qv {

namespace {

// A journal smaller than this is never folded, so a small store is not written whole every time.
constexpr std::uint64_t kLeastFoldBytes = 8 * 1024 * 1024;

// One item as a change left it, at its place in store order.
struct JournalItem {
    std::uint64_t at = 0;
    Item item;
};
BOOST_DESCRIBE_STRUCT(JournalItem, (), (at, item))

// What became known of an item's copy; none when it was forgotten.
struct JournalCopy {
    std::uint64_t at = 0;
    std::optional<CopyRecord> copy;
};
BOOST_DESCRIBE_STRUCT(JournalCopy, (), (at, copy))

// One change.
struct JournalRecord {
    std::vector<JournalItem> items;
    std::vector<JournalCopy> copies;
};
BOOST_DESCRIBE_STRUCT(JournalRecord, (), (items, copies))

// The journal's first line: the rescue file whose changes follow.
struct JournalHeader {
    std::string base;
};
BOOST_DESCRIBE_STRUCT(JournalHeader, (), (base))

} // namespace

namespace json {
template <> struct RecordInfo<FileIdentity> {
    static constexpr std::string_view name = "FileIdentity";
    static constexpr std::array<std::string_view, 5> required{"dev", "ino", "size", "mtime_ns", "ctime_ns"};
};
template <> struct RecordInfo<CopyRecord> {
    static constexpr std::string_view name = "CopyRecord";
    static constexpr std::array<std::string_view, 2> required{"media_key", "path"};
};
template <> struct RecordInfo<JournalItem> {
    static constexpr std::string_view name = "JournalItem";
    static constexpr std::array<std::string_view, 2> required{"at", "item"};
};
template <> struct RecordInfo<JournalCopy> {
    static constexpr std::string_view name = "JournalCopy";
    static constexpr std::array<std::string_view, 1> required{"at"};
};
template <> struct RecordInfo<JournalRecord> {
    static constexpr std::string_view name = "JournalRecord";
    static constexpr std::array<std::string_view, 2> required{"items", "copies"};
};
template <> struct RecordInfo<JournalHeader> {
    static constexpr std::string_view name = "JournalHeader";
    static constexpr std::array<std::string_view, 1> required{"base"};
};
} // namespace json

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
}

std::uint32_t checksum(std::string_view text) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Which rescue file a journal follows: its checksum and length.
std::string fingerprint(std::string_view content) {
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < content.size(); at += 1u << 30) {
        auto part = content.substr(at, 1u << 30);
        crc = static_cast<std::uint32_t>(
            ::crc32(crc, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size())));
    }
    return hex8(crc) + "-" + std::to_string(content.size());
}

// "<checksum> <json>\n": a line cut short or changed on the disk shows.
std::string journal_line(std::string_view json) {
    std::string line = hex8(checksum(json));
    line += ' ';
    line += json;
    line += '\n';
    return line;
}

// The lines of a journal that are whole and sound, up to the first that is not.
std::vector<std::string_view> sound_lines(std::string_view journal) {
    std::vector<std::string_view> lines;
    while (!journal.empty()) {
        auto end = journal.find('\n');
        if (end == std::string_view::npos)
            break; // a record the writer did not finish
        auto line = journal.substr(0, end);
        journal.remove_prefix(end + 1);
        if (line.size() < 9 || line[8] != ' ')
            break;
        auto json = line.substr(9);
        if (hex8(checksum(json)) != line.substr(0, 8))
            break;
        lines.push_back(json);
    }
    return lines;
}

// "<name>.damaged-<UTC time>", with "-<n>" after it when that name is taken.
std::string damaged_name(const std::filesystem::path& path, int attempt) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    auto name = path.string() + ".damaged-" + stamp;
    return attempt ? name + "-" + std::to_string(attempt) : name;
}

Result<std::string> move_aside(const std::filesystem::path& path) {
    for (int attempt = 0;; ++attempt) {
        auto aside = damaged_name(path, attempt);
        auto moved = posix::rename_noreplace(path.string(), aside);
        if (moved)
            return aside;
        if (moved.error().os_code() != EEXIST || attempt >= 1000)
            return fail(moved.error());
    }
}

// Why a file that is there cannot be loaded, or nothing when it loads or is not there at all.
std::optional<std::string> load_fault(const Result<std::string>& content) {
    if (!content)
        return "could not read it: " + content.error().message();
    if (!is_valid_utf8(*content))
        return "could not read it: stream did not contain valid UTF-8";
    return std::nullopt;
}

void clean_up(Item& item) {
    item.file_error.clear();
    if (item.state != ItemState::Queued)
        return;
    item.state = ItemState::Pending;
    item.delete_after = false;
    item.attempts = 0;
    item.dest_dir.clear();
    item.detail.clear();
}

// What the journal adds to the items of the rescue file whose fingerprint is `base`: its changes of
// items only when it follows that very file, and what it knows of copies in any case (a copy record
// speaks only of a path whose file it names, so it cannot mislead another file's items).
struct Replayed {
    std::unordered_map<std::size_t, CopyRecord> copies;
};

Replayed replay(std::vector<Item>& items, const std::string& base, std::string_view journal) {
    Replayed replayed;
    auto lines = sound_lines(journal);
    if (lines.empty())
        return replayed;
    auto header = json::read<JournalHeader>(lines.front());
    if (!header)
        return replayed;
    bool follows = header->base == base;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        auto record = json::read<JournalRecord>(lines[n]);
        if (!record)
            break;
        if (follows) {
            for (auto& [at, item] : record->items) {
                if (at < items.size())
                    items[at] = std::move(item);
                else if (at == items.size())
                    items.push_back(std::move(item));
            }
        }
        for (auto& [at, copy] : record->copies) {
            if (copy)
                replayed.copies[at] = std::move(*copy);
            else
                replayed.copies.erase(at);
        }
    }
    return replayed;
}

Result<std::string> read_journal(const std::filesystem::path& path) {
    auto content = posix::read_file(journal_path(path).string());
    if (!content && content.error().is_not_found())
        return std::string();
    return content;
}

Result<void> append_to(const std::filesystem::path& file, std::string_view text) {
    auto fd = TRY(posix::open(file.string(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    TRY(posix::write_all(fd.get(), std::as_bytes(std::span(text.data(), text.size()))));
    TRY(posix::sync(fd.get()));
    return posix::close(std::move(fd));
}

} // namespace

std::filesystem::path journal_path(const std::filesystem::path& path) {
    return path.string() + ".journal";
}

// ---- StoreEdit

Item& StoreEdit::item(std::size_t index) {
    m_changed.push_back(index);
    return m_items[index];
}

void StoreEdit::append(Item item) {
    m_changed.push_back(m_items.size());
    m_items.push_back(std::move(item));
}

void StoreEdit::number_days() {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].seq == 0)
            m_changed.push_back(i);
    assign_day_seq(m_items);
}

void StoreEdit::replace_all(std::vector<Item> items) {
    m_items = std::move(items);
    m_whole = true;
    m_store.clear_copies();
}

const CopyRecord* StoreEdit::copy(std::size_t index) const {
    auto found = m_store.m_copies.find(index);
    if (found == m_store.m_copies.end() || index >= m_items.size())
        return nullptr;
    const auto& item = m_items[index];
    const auto& record = found->second;
    if (item.local_path.empty() || record.media_key != item.media_key || record.path != item.local_path)
        return nullptr;
    return &record;
}

void StoreEdit::set_copy(std::size_t index, CopyRecord record) {
    drop_copy(index);
    if (record.file)
        m_store.m_owners[{record.file->dev, record.file->ino}] = index;
    m_store.m_copies[index] = std::move(record);
    m_copies_changed.push_back(index);
}

void StoreEdit::drop_copy(std::size_t index) {
    auto found = m_store.m_copies.find(index);
    if (found == m_store.m_copies.end())
        return;
    if (const auto& file = found->second.file) {
        auto owner = m_store.m_owners.find({file->dev, file->ino});
        if (owner != m_store.m_owners.end() && owner->second == index)
            m_store.m_owners.erase(owner);
    }
    m_store.m_copies.erase(found);
    m_copies_changed.push_back(index);
}

std::optional<std::size_t> StoreEdit::owner_of(const FileIdentity& file, std::size_t except) const {
    auto found = m_store.m_owners.find({file.dev, file.ino});
    if (found == m_store.m_owners.end() || found->second == except)
        return std::nullopt;
    const CopyRecord* record = copy(found->second);
    if (!record || !record->file || record->file->dev != file.dev || record->file->ino != file.ino)
        return std::nullopt;
    return found->second;
}

// ---- Store

Store::~Store() = default;

void Store::set_path(std::filesystem::path path) {
    std::lock_guard lock(m_disk_mutex);
    m_path = std::move(path);
    m_whole_wanted = true;
}

std::optional<std::filesystem::path> Store::path() {
    std::lock_guard lock(m_disk_mutex);
    return m_path;
}

void Store::clear_copies() {
    m_copies.clear();
    m_owners.clear();
}

std::uint64_t Store::queue_record(const StoreEdit& edit) {
    std::string record;
    if (!edit.m_whole) {
        auto unique = [](std::vector<std::size_t> indexes) {
            std::sort(indexes.begin(), indexes.end());
            indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
            return indexes;
        };
        JournalRecord change;
        for (auto at : unique(edit.m_changed))
            change.items.push_back({at, m_items[at]});
        for (auto at : unique(edit.m_copies_changed)) {
            auto found = m_copies.find(at);
            change.copies.push_back(
                {at, found == m_copies.end() ? std::nullopt : std::optional<CopyRecord>(found->second)});
        }
        if (!change.items.empty() || !change.copies.empty())
            record = journal_line(json::write_compact(change));
    }
    std::lock_guard lock(m_disk_mutex);
    m_pending.push_back({++m_queued_seq, std::move(record), edit.m_whole});
    return m_queued_seq;
}

void Store::wait_written(std::uint64_t seq) {
    if (seq == 0)
        return;
    std::unique_lock lock(m_disk_mutex);
    while (m_written_seq < seq) {
        if (m_writing) {
            m_written_cv.wait(lock);
            continue;
        }
        m_writing = true;
        auto batch = std::exchange(m_pending, {});
        auto upto = batch.empty() ? m_written_seq : batch.back().seq;
        bool whole = m_whole_wanted || m_persist_failure ||
                     std::any_of(batch.begin(), batch.end(), [](const Pending& p) { return p.whole; });
        bool blocked = m_persist_blocked || !m_path;
        lock.unlock();
        if (!blocked) {
            if (whole)
                fold_now();
            else
                write_batch(std::move(batch));
        }
        lock.lock();
        m_written_seq = std::max(m_written_seq, upto);
        bool fold_due =
            !blocked && !m_whole_wanted && m_journal_bytes > std::max(kLeastFoldBytes, m_file_bytes);
        m_written_cv.notify_all();
        if (fold_due) {
            // NOTE: the writer whose record made the journal outgrow the file folds it; the others
            // go on queueing and are written behind the new file.
            lock.unlock();
            fold_now();
            lock.lock();
        }
        m_writing = false;
        m_written_cv.notify_all();
    }
}

void Store::record_failure(const std::string& path, const std::string& message) {
    {
        std::lock_guard lock(m_disk_mutex);
        m_persist_failure = message;
        m_whole_wanted = true;
    }
    say("rescue: could not save " + path + ": " + message);
}

void Store::write_batch(std::vector<Pending> batch) {
    std::filesystem::path path;
    std::string text;
    std::uint64_t file_bytes = 0;
    {
        std::lock_guard lock(m_disk_mutex);
        path = *m_path;
        file_bytes = m_file_bytes;
        if (m_journal_bytes == 0)
            text = journal_line(json::write_compact(JournalHeader{m_base}));
    }
    // NOTE: changes are worth nothing after a file they cannot follow (gone, or written by someone
    // else): the whole file is written again instead.
    auto file = posix::stat(path.string(), posix::Follow::No);
    if (!file || !S_ISREG(file->st_mode) || std::uint64_t(file->st_size) != file_bytes)
        return fold_now();
    bool changed = false;
    for (const auto& pending : batch) {
        text += pending.record;
        changed = changed || !pending.record.empty();
    }
    if (!changed)
        return;
    auto written = append_to(journal_path(path), text);
    if (!written)
        return record_failure(path.string(), written.error().message());
    std::lock_guard lock(m_disk_mutex);
    m_journal_bytes += text.size();
}

void Store::fold_now() {
    std::filesystem::path path;
    {
        std::lock_guard lock(m_disk_mutex);
        if (!m_path || m_persist_blocked)
            return;
        path = *m_path;
    }
    std::vector<Item> items;
    JournalRecord copies;
    {
        std::lock_guard lock(m_items_mutex);
        items = m_items;
        StoreEdit view(*this, m_items);
        for (const auto& [at, record] : m_copies)
            if (view.copy(at))
                copies.copies.push_back({at, record});
    }
    std::sort(copies.copies.begin(), copies.copies.end(),
              [](const JournalCopy& a, const JournalCopy& b) { return a.at < b.at; });
    auto text = items_file_text(items);
    auto base = fingerprint(text);
    std::string journal;
    if (!copies.copies.empty())
        journal = journal_line(json::write_compact(JournalHeader{base})) +
                  journal_line(json::write_compact(copies));
    auto written = [&]() -> Result<void> {
        TRY(folders::make_private_dirs(path.parent_path()));
        TRY(write_file_atomically(path, text, 0600));
        // NOTE: a kill here leaves the new file with the old journal, which names the old file: its
        // changes are then skipped (the new file holds them) and its copies still count.
        if (journal.empty()) {
            auto removed = posix::unlink(journal_path(path).string());
            if (!removed && !removed.error().is_not_found())
                return removed;
            return {};
        }
        return write_file_atomically(journal_path(path), journal, 0600);
    }();
    if (!written)
        return record_failure(path.string(), written.error().message());
    std::lock_guard lock(m_disk_mutex);
    m_base = base;
    m_file_bytes = text.size();
    m_journal_bytes = journal.size();
    m_whole_wanted = false;
    m_persist_failure.reset();
}

void Store::fold() {
    std::uint64_t seq = 0;
    {
        std::lock_guard lock(m_disk_mutex);
        m_whole_wanted = true;
        m_pending.push_back({seq = ++m_queued_seq, {}, true});
    }
    wait_written(seq);
}

void set_store_path(Store& store, std::filesystem::path path) {
    store.set_path(std::move(path));
}

std::optional<std::string> stored_items_text(const std::filesystem::path& path) {
    auto content = posix::read_file(path.string());
    if (!content)
        return std::nullopt;
    auto items = read_items(*content);
    if (!items)
        return std::nullopt;
    auto journal = read_journal(path);
    if (journal)
        replay(*items, fingerprint(*content), *journal);
    return items_file_text(*items);
}

void load_store(Store& store) {
    auto path = store.path();
    if (!path)
        return;
    auto content = posix::read_file(path->string());
    if (!content && content.error().is_not_found())
        return;
    auto fault = load_fault(content);
    std::vector<Item> items;
    if (!fault) {
        auto read = read_items(*content);
        if (!read) {
            say("rescue: could not parse " + path->string() + ": " + read.error().text());
            fault = "could not parse it";
        } else {
            items = std::move(*read);
        }
    }
    if (fault) {
        // NOTE: the file may be the only record of where the user's photos went: it is kept
        // under a new name, and until it is, nothing is written in its place.
        {
            std::lock_guard lock(store.m_disk_mutex);
            store.m_persist_blocked = true;
        }
        auto aside = move_aside(*path);
        if (aside) {
            {
                std::lock_guard lock(store.m_disk_mutex);
                store.m_persist_blocked = false;
            }
            say("rescue: " + path->string() + ": " + *fault + "; kept it as " + *aside);
            return;
        }
        {
            std::lock_guard lock(store.m_disk_mutex);
            store.m_persist_failure =
                path->string() + " could not be moved aside: " + aside.error().message();
        }
        say("rescue: " + path->string() + ": " + *fault + "; it could not be moved aside (" +
            aside.error().message() + "), so nothing is saved this run");
        return;
    }
    Replayed replayed;
    if (auto journal = read_journal(*path))
        replayed = replay(items, fingerprint(*content), *journal);
    for (auto& item : items)
        clean_up(item);
    assign_day_seq(items);
    {
        std::lock_guard lock(store.m_items_mutex);
        store.m_items = std::move(items);
        store.clear_copies();
        StoreEdit edit(store, store.m_items);
        std::vector<std::pair<std::size_t, CopyRecord>> known(replayed.copies.begin(), replayed.copies.end());
        std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [at, record] : known) {
            if (at >= store.m_items.size())
                continue;
            // Two items never share one checked file: a second claim is checked again.
            if (record.file && edit.owner_of(*record.file, at))
                record.file.reset();
            edit.set_copy(at, std::move(record));
        }
    }
    store.fold();
}

} // namespace qv
