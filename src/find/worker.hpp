// One search's worker: runs the walk and reports it as batched, throttled events.
#pragma once

#include "find/find.hpp"

#include <chrono>

namespace qv::find {

struct FindHits {
    std::uint64_t id = 0;
    std::vector<FindHit> hits;
};
BOOST_DESCRIBE_STRUCT(FindHits, (), (id, hits))

struct FindProgress {
    std::uint64_t id = 0;
    std::uint64_t scanned = 0;
    std::string current;
};
BOOST_DESCRIBE_STRUCT(FindProgress, (), (id, scanned, current))

struct FindDone {
    std::uint64_t id = 0;
    std::uint64_t scanned = 0;
    std::uint64_t found = 0;
    bool capped = false;
    bool cancelled = false;
    std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(FindDone, (), (id, scanned, found, capped, cancelled, error))

// Where a search's events go. A sink that cannot deliver one drops it; the search goes on.
class FindEvents {
public:
    virtual ~FindEvents() = default;
    virtual void hits(const FindHits& event) = 0;
    virtual void progress(const FindProgress& event) = 0;
    virtual void done(const FindDone& event) = 0;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::milliseconds kHitsInterval{100};
inline constexpr std::chrono::milliseconds kProgressInterval{120};

// The worker's side of one search: hits wait in a batch and progress is throttled, both checked
// when the next hit or entry arrives rather than by a timer.
class FindReporter {
public:
    FindReporter(std::uint64_t id, FindEvents& events, Clock clock);

    void on_find_hit(FindHit hit);
    void on_find_progress(std::uint64_t scanned, const CountedEntry& entry);
    // Sends the hits still waiting, then the one "find-done".
    void finish(const SearchOutcome& outcome);

private:
    std::uint64_t m_id;
    FindEvents& m_events;
    Clock m_clock;
    std::vector<FindHit> m_batch;
    std::chrono::steady_clock::time_point m_last_hits;
    std::chrono::steady_clock::time_point m_last_progress;
};

// Runs one search to its end and reports it; the caller removes the search afterwards.
void find_worker(std::uint64_t id, const CompiledQuery& query, const std::atomic<bool>& cancel,
                 FindEvents& events, Clock clock);

} // namespace qv::find
