// The cache of opened connections, by connection id, with a generation per id so a back-end opened
// from a record that was saved again or deleted meanwhile is never cached.
#pragma once

#include "conn/backend.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace qv {

class Registry {
  public:
    struct Lookup {
        std::optional<conn::Backend> backend;
        std::uint64_t generation = 0; // hand back to `insert`
    };

    // A copy of the cached back-end, and the id's generation for a later insert.
    Lookup find(const std::string& id) {
        std::lock_guard lock(m_mutex);
        auto& entry = m_entries[id];
        return {entry.backend, entry.generation};
    }
    // Caches the back-end unless the id was saved or deleted since `generation` was read; an
    // entry already there is replaced. Answers whether it was cached.
    bool insert(const std::string& id, conn::Backend backend, std::uint64_t generation) {
        std::lock_guard lock(m_mutex);
        auto& entry = m_entries[id];
        if (entry.generation != generation)
            return false;
        entry.backend = std::move(backend);
        return true;
    }
    // The connection was saved or deleted: forget its back-end, and any opening under way.
    void drop(const std::string& id) {
        std::lock_guard lock(m_mutex);
        auto& entry = m_entries[id];
        entry.backend.reset();
        ++entry.generation;
    }
    // A back-end whose transport failed: forgotten if it is still the cached one, so the next use
    // opens it again.
    void evict(const std::string& id, const conn::Backend& failed) {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it != m_entries.end() && it->second.backend && it->second.backend->storage == failed.storage)
            it->second.backend.reset();
    }

  private:
    struct Entry {
        std::optional<conn::Backend> backend;
        std::uint64_t generation = 0;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace qv
