// The cache of opened connections' storages, by connection id, with a generation per id so a storage
// opened from a record that was saved again or deleted meanwhile is never cached.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qv::storage {
class Storage;
}

namespace qv {

class Registry {
  public:
    struct Lookup {
        std::shared_ptr<storage::Storage> storage; // none when nothing is cached
        std::uint64_t generation = 0;              // hand back to `insert`
    };

    // The cached storage, shared, and the id's generation for a later insert.
    Lookup find(const std::string& id) {
        std::lock_guard lock(m_mutex);
        auto& entry = m_entries[id];
        return {entry.storage, entry.generation};
    }
    // Caches the storage unless the id was saved or deleted since `generation` was read; an
    // entry already there is replaced. Answers whether it was cached.
    bool insert(const std::string& id, std::shared_ptr<storage::Storage> storage, std::uint64_t generation) {
        std::lock_guard lock(m_mutex);
        auto& entry = m_entries[id];
        if (entry.generation != generation)
            return false;
        entry.storage = std::move(storage);
        return true;
    }
    // The connection was saved or deleted: forget its storage, and any opening under way.
    void drop(const std::string& id) {
        std::lock_guard lock(m_mutex);
        auto& entry = m_entries[id];
        entry.storage.reset();
        ++entry.generation;
    }
    // A storage whose transport failed: forgotten if it is still the cached one, so the next use
    // opens it again.
    void evict(const std::string& id, const std::shared_ptr<storage::Storage>& failed) {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(id);
        if (it != m_entries.end() && it->second.storage && it->second.storage == failed)
            it->second.storage.reset();
    }

  private:
    struct Entry {
        std::shared_ptr<storage::Storage> storage;
        std::uint64_t generation = 0;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace qv
