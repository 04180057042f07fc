// The rescue store and the photos bridge as the whole run shares them.
#pragma once

#include "rescue/item.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// Every rescue item, mirrored whole in the rescue file after each change.
class Store {
  public:
    void set_path(std::filesystem::path path) {
        std::lock_guard lock(m_path_mutex);
        m_path = std::move(path);
    }
    std::optional<std::filesystem::path> path() {
        std::lock_guard lock(m_path_mutex);
        return m_path;
    }
    std::uint64_t revision() const { return m_revision.load(); }
    std::atomic<bool>& filing_busy() { return m_filing; }

    // A copy of every item, in store order.
    std::vector<Item> items() {
        std::lock_guard lock(m_items_mutex);
        return m_items;
    }

    // Runs `edit` on the items under the items lock, raises the revision by `steps` and rewrites
    // the rescue file before the lock goes, so the file follows every change in order.
    template <class F> decltype(auto) change(std::uint64_t steps, F&& edit);
    // Like `change`, but `edit(items, changed)` says by setting `changed` whether it changed
    // anything; only then do the revision and the file move.
    template <class F> decltype(auto) change_when(std::uint64_t steps, F&& edit);
    // Runs `look` on the items under the items lock, changing nothing.
    template <class F> decltype(auto) read(F&& look) {
        std::lock_guard lock(m_items_mutex);
        return std::forward<F>(look)(std::as_const(m_items));
    }

    // Why the rescue file does not hold what memory holds, while that is so: the last write
    // failed, or an unreadable file could not be moved aside and nothing is written this run.
    std::optional<std::string> persist_failure() {
        std::lock_guard lock(m_path_mutex);
        return m_persist_failure;
    }

  private:
    friend void persist_store(Store& store, const std::vector<Item>& items);
    friend void load_store(Store& store);

    // Lock order: items, then path.
    std::mutex m_items_mutex;
    std::vector<Item> m_items;
    std::mutex m_path_mutex;
    std::optional<std::filesystem::path> m_path;
    std::optional<std::string> m_persist_failure;
    bool m_persist_blocked = false;
    std::atomic<std::uint64_t> m_revision{0};
    std::atomic<bool> m_filing{false};
};

void set_store_path(Store& store, std::filesystem::path path);
// Writes `items`, the store's own list, whose items lock the caller holds. A failure is said in
// one line on the error output and kept for `Store::persist_failure`; memory keeps the change.
void persist_store(Store& store, const std::vector<Item>& items);
// Replaces the items with the rescue file's, cleaned up and numbered, and writes them back. A file
// that exists but cannot be read is moved aside under a name of its own first, and the store
// starts empty; nothing ever writes over it.
void load_store(Store& store);

template <class F> decltype(auto) Store::change(std::uint64_t steps, F&& edit) {
    return change_when(steps, [&](std::vector<Item>& items, bool& changed) -> decltype(auto) {
        changed = true;
        return std::forward<F>(edit)(items);
    });
}

template <class F> decltype(auto) Store::change_when(std::uint64_t steps, F&& edit) {
    std::lock_guard lock(m_items_mutex);
    struct Finish {
        Store& store;
        std::uint64_t steps;
        bool changed = false;
        ~Finish() {
            if (!changed)
                return;
            store.m_revision += steps;
            persist_store(store, store.m_items);
        }
    } finish{*this, steps};
    return std::forward<F>(edit)(m_items, finish.changed);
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
