// Which connections the bridge keeps once it is full: those it is serving, and the newest of those
// still waiting for their client, so no local program can shut the extension out by holding sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace qv {

class ConnectionTable {
  public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;
    // Ends a connection from outside: called at most once, never under the table's lock.
    using Closer = std::function<void()>;

    explicit ConnectionTable(std::size_t cap) : m_cap(cap) {}

    // A new connection, waiting for its first request. When the table is full, the connection that
    // has waited longest for its client gives way; when every one is being served, the new one is
    // refused (no id).
    std::optional<Id> admit(Closer close, Clock::time_point now = Clock::now());
    // The connection's request has arrived and is served now. False when it gave way meanwhile: it
    // must end without serving.
    bool serving(Id id);
    // The connection waits for its client again (the next request, or the rest of one).
    void waiting(Id id, Clock::time_point now = Clock::now());
    // The connection has ended.
    void remove(Id id);

    std::size_t size() const;

  private:
    enum class Phase : std::uint8_t { Waiting, Serving, Evicted };
    struct Entry {
        Phase phase = Phase::Waiting;
        Clock::time_point since;
        Closer close;
    };

    const std::size_t m_cap;
    mutable std::mutex m_mutex;
    Id m_next = 1;
    std::size_t m_evicted = 0;
    std::unordered_map<Id, Entry> m_entries;
};

} // namespace qv
