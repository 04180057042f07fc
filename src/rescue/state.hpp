// The rescue store and the photos bridge as the whole run shares them.
#pragma once

#include "rescue/item.hpp"
#include "storage/photo_items.hpp"

#include <boost/describe/class.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

// What tells one file from another, and a file from what it was: whatever changes the bytes changes
// one of these.
struct FileIdentity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::uint64_t mtime_ns = 0;
    std::uint64_t ctime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileIdentity, (), (dev, ino, size, mtime_ns, ctime_ns))

// What the store knows of an item's copy beyond the rescue file: which file the download is (no other
// item may take that file), whether that very file passed the media check as the item's, and the
// folder it was seen to lie in. It speaks of the item's download only while the item's `local_path`
// is still `path`.
struct CopyRecord {
    std::string media_key;
    std::string path;
    std::optional<FileIdentity> file; // the file as last seen
    bool checked = false;             // `file`, as it is, passed the media check
    std::string filed_into;           // the `dest_dir` the file really lies in; empty when not seen
};
BOOST_DESCRIBE_STRUCT(CopyRecord, (), (media_key, path, file, checked, filed_into))

class Store;

// The items as one change sees them: what it touches, appends or learns of copies goes into the
// journal as that change, whole or not at all.
class StoreEdit {
  public:
    const std::vector<Item>& items() const { return m_items; }
    // The item to change.
    Item& item(std::size_t index);
    void append(Item item);
    void reserve(std::size_t count) { m_items.reserve(count); }
    // Numbers the items that have no number yet by capture date (`assign_day_seq`).
    void number_days();
    // Every item replaced; what is known of their copies is forgotten.
    void replace_all(std::vector<Item> items);

    // What is known of the item's current download, if anything.
    const CopyRecord* copy(std::size_t index) const;
    void set_copy(std::size_t index, CopyRecord record);
    void drop_copy(std::size_t index);
    // The item, other than `except`, whose download is the file `dev`/`ino`.
    std::optional<std::size_t> owner_of(const FileIdentity& file, std::size_t except) const;

    bool touched() const { return m_whole || !m_changed.empty() || !m_copies_changed.empty(); }

  private:
    friend class Store;
    friend void load_store(Store& store);
    StoreEdit(Store& store, std::vector<Item>& items) : m_store(store), m_items(items) {}
    Store& m_store;
    std::vector<Item>& m_items;
    std::vector<std::size_t> m_changed;
    std::vector<std::size_t> m_copies_changed;
    bool m_whole = false;
};

// Every rescue item. The rescue file holds them as of its last rewrite; a journal beside it holds
// each change since, one record a change, so a change costs about its own size on disk. The items
// are also what the photos folder lists.
class Store final : public storage::PhotoItems {
  public:
    Store() = default;
    ~Store() override;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    void set_path(std::filesystem::path path);
    std::optional<std::filesystem::path> path();
    std::uint64_t revision() const { return m_revision.load(); }
    std::atomic<bool>& filing_busy() { return m_filing; }

    // A copy of every item, in store order.
    std::vector<Item> items() {
        std::lock_guard lock(m_items_mutex);
        return m_items;
    }

    // Runs `edit` under the items lock, raises the revision by `steps` and records what it changed;
    // returns once that record is on disk (or its write failed), having released the lock first.
    // `edit` takes a `StoreEdit&`, or the whole `std::vector<Item>&` (then the whole file is
    // written again).
    template <class F> decltype(auto) change(std::uint64_t steps, F&& edit);
    // Like `change`, but the revision moves only when `edit` touched something.
    template <class F> decltype(auto) change_when(std::uint64_t steps, F&& edit);
    // Runs `look` on the items under the items lock, changing nothing.
    template <class F> decltype(auto) read(F&& look) {
        std::lock_guard lock(m_items_mutex);
        return std::forward<F>(look)(std::as_const(m_items));
    }
    // The same with what is known of the copies: `look(items, edit_view)` where only the const
    // members of the view are for use.
    template <class F> decltype(auto) read_with_copies(F&& look) {
        std::lock_guard lock(m_items_mutex);
        StoreEdit view(*this, m_items);
        return std::forward<F>(look)(std::as_const(m_items), std::as_const(view));
    }

    // Why the disk does not hold what memory holds, while that is so: the last write failed, or an
    // unreadable file could not be moved aside and nothing is written this run.
    std::optional<std::string> persist_failure() {
        std::lock_guard lock(m_disk_mutex);
        return m_persist_failure;
    }

    // Writes the rescue file whole now and starts an empty journal.
    void fold();

    // The named items as the photos folder's rows (`named_photo_items`).
    std::vector<storage::PhotoEntry> photo_entries() override;

  private:
    friend class StoreEdit;
    friend void load_store(Store& store);

    using DevIno = std::pair<std::uint64_t, std::uint64_t>;
    struct DevInoHash {
        std::size_t operator()(const DevIno& key) const { return key.first * 1000003u ^ key.second; }
    };
    // One change on its way to the journal.
    struct Pending {
        std::uint64_t seq = 0;
        std::string record; // empty: nothing changed, but the file is looked at
        bool whole = false; // the whole file is to be written
    };

    // Called under the items lock: turns what `edit` did into a journal record and queues it.
    std::uint64_t queue_record(const StoreEdit& edit);
    // Waits until the change `seq` is written, writing it and those before it when no other
    // thread is; holds no lock while it writes.
    void wait_written(std::uint64_t seq);
    // The writer's part; runs with `m_writing` held, no lock.
    void write_batch(std::vector<Pending> batch);
    void fold_now();
    void record_failure(const std::string& path, const std::string& message);
    void clear_copies();

    // Lock order: items, then disk.
    std::mutex m_items_mutex;
    std::vector<Item> m_items;
    std::unordered_map<std::size_t, CopyRecord> m_copies;         // by item index
    std::unordered_map<DevIno, std::size_t, DevInoHash> m_owners; // checked copy -> item index

    std::mutex m_disk_mutex;
    std::condition_variable m_written_cv;
    std::optional<std::filesystem::path> m_path;
    std::optional<std::string> m_persist_failure;
    bool m_persist_blocked = false;
    std::vector<Pending> m_pending;
    std::uint64_t m_queued_seq = 0;
    std::uint64_t m_written_seq = 0;
    bool m_writing = false;
    bool m_whole_wanted = true; // the rescue file does not yet hold a base the journal follows
    std::string m_base;         // the rescue file's fingerprint, which the journal names
    std::uint64_t m_file_bytes = 0;
    std::uint64_t m_journal_bytes = 0;

    std::atomic<std::uint64_t> m_revision{0};
    std::atomic<bool> m_filing{false};
};

void set_store_path(Store& store, std::filesystem::path path);
// Replaces the items with those of the rescue file and its journal, cleaned up and numbered, and
// writes the file whole again. A file that exists but cannot be read is moved aside under a name of
// its own first, and the store starts empty; nothing ever writes over it.
void load_store(Store& store);
// The items a start would load from the rescue file at `path` and its journal, as the file's text;
// none when there is no file. For looking at what is on disk.
std::optional<std::string> stored_items_text(const std::filesystem::path& path);
// The journal's name beside the rescue file.
std::filesystem::path journal_path(const std::filesystem::path& path);

template <class F> decltype(auto) Store::change(std::uint64_t steps, F&& edit) {
    std::unique_lock lock(m_items_mutex);
    StoreEdit changes(*this, m_items);
    m_revision += steps;
    auto finish = [&] {
        auto seq = queue_record(changes);
        lock.unlock();
        wait_written(seq);
    };
    if constexpr (std::is_invocable_v<F, std::vector<Item>&>) {
        std::vector<Item> items = m_items;
        if constexpr (std::is_void_v<std::invoke_result_t<F, std::vector<Item>&>>) {
            std::forward<F>(edit)(items);
            changes.replace_all(std::move(items));
            finish();
        } else {
            auto result = std::forward<F>(edit)(items);
            changes.replace_all(std::move(items));
            finish();
            return result;
        }
    } else if constexpr (std::is_void_v<std::invoke_result_t<F, StoreEdit&>>) {
        std::forward<F>(edit)(changes);
        finish();
    } else {
        auto result = std::forward<F>(edit)(changes);
        finish();
        return result;
    }
}

template <class F> decltype(auto) Store::change_when(std::uint64_t steps, F&& edit) {
    std::unique_lock lock(m_items_mutex);
    StoreEdit changes(*this, m_items);
    auto result = std::forward<F>(edit)(changes);
    if (!changes.touched())
        return result;
    m_revision += steps;
    auto seq = queue_record(changes);
    lock.unlock();
    wait_written(seq);
    return result;
}

// The bridge as the page sees it: filled once, when the first server of the run is listening.
class Bridge {
  public:
    struct Info {
        bool running = false;
        std::uint16_t port = 0;
        std::string token;
    };
    Info info() {
        Info read;
        {
            std::lock_guard lock(m_port_mutex);
            read.port = m_port;
        }
        read.running = m_running.load();
        std::lock_guard lock(m_token_mutex);
        read.token = m_token;
        return read;
    }
    // Records the server that now listens: its token, then its port, then that it runs.
    void record(std::string token, std::uint16_t port) {
        {
            std::lock_guard lock(m_token_mutex);
            m_token = std::move(token);
        }
        {
            std::lock_guard lock(m_port_mutex);
            m_port = port;
        }
        m_running = true;
    }
    bool running() const { return m_running.load(); }
    // Held by a start from its look at `running` until it has recorded its server, so a second
    // start waits and then finds the first one running.
    std::mutex& start_gate() { return m_start_gate; }

  private:
    std::mutex m_token_mutex;
    std::string m_token;
    std::mutex m_port_mutex;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_running{false};
    std::mutex m_start_gate;
};

} // namespace qv
