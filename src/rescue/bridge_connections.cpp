// The bridge's table of open connections and the choice of the one that gives way when it is full.
#include "rescue/bridge_connections.hpp"

#include <utility>

namespace qv {

std::optional<ConnectionTable::Id> ConnectionTable::admit(Closer close, Clock::time_point now) {
    Closer to_close;
    Id id = 0;
    {
        std::lock_guard lock(m_mutex);
        // Connections already told to give way are on their way out and hold no place.
        if (m_entries.size() - m_evicted >= m_cap) {
            Entry* oldest = nullptr;
            for (auto& [_, entry] : m_entries)
                if (entry.phase == Phase::Waiting && (!oldest || entry.since < oldest->since))
                    oldest = &entry;
            if (!oldest)
                return std::nullopt;
            oldest->phase = Phase::Evicted;
            ++m_evicted;
            to_close = std::move(oldest->close);
        }
        id = m_next++;
        m_entries.emplace(id, Entry{Phase::Waiting, now, std::move(close)});
    }
    if (to_close)
        to_close();
    return id;
}

bool ConnectionTable::serving(Id id) {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(id);
    if (found == m_entries.end() || found->second.phase == Phase::Evicted)
        return false;
    found->second.phase = Phase::Serving;
    return true;
}

void ConnectionTable::waiting(Id id, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(id);
    if (found == m_entries.end() || found->second.phase == Phase::Evicted)
        return;
    found->second.phase = Phase::Waiting;
    found->second.since = now;
}

void ConnectionTable::remove(Id id) {
    Closer dropped;
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    if (found->second.phase == Phase::Evicted)
        --m_evicted;
    // NOTE: the closer may hold the connection itself; it is let go after the lock.
    dropped = std::move(found->second.close);
    m_entries.erase(found);
}

std::size_t ConnectionTable::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size() - m_evicted;
}

} // namespace qv
