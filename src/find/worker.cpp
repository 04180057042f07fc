// A search's events: hits at most every 100 ms, progress at most every 120 ms, then done.
#include "find/worker.hpp"

namespace qv::find {

// Runs one search and turns its callbacks into events. find_worker hands search_tree two callbacks
// that lead to a FindReporter, then passes the outcome to finish. Both intervals start from one
// clock reading at construction, so nothing goes out in the first moments; `m_clock` has to be
// initialised before the two times that depend on it.
FindReporter::FindReporter(std::uint64_t id, FindEvents& events, Clock clock)
    : m_id(id), m_events(events), m_clock(std::move(clock)), m_last_hits(m_clock()),
      m_last_progress(m_last_hits) {}

void FindReporter::on_find_hit(FindHit hit) {
    m_batch.push_back(std::move(hit));
    auto now = m_clock();
    // A hit 40 ms after the last batch just waits. If the next comes at 130 ms, both leave
    // together.
    if (now - m_last_hits < kHitsInterval)
        return;
    m_events.hits(FindHits{m_id, std::move(m_batch)});
    m_batch.clear();
    m_last_hits = now;
}

void FindReporter::on_find_progress(std::uint64_t scanned, const CountedEntry& entry) {
    auto now = m_clock();
    if (now - m_last_progress < kProgressInterval)
        return;
    m_events.progress(FindProgress{m_id, scanned, entry.folder()});
    m_last_progress = now;
}

void FindReporter::finish(const SearchOutcome& outcome) {
    // No later hit will push out a batch still waiting, so it is sent here, ahead of the done
    // event and also after a cancel or an error.
    if (!m_batch.empty()) {
        m_events.hits(FindHits{m_id, std::move(m_batch)});
        m_batch.clear();
    }
    FindDone done;
    done.id = m_id;
    if (outcome) {
        done.scanned = outcome->scanned;
        done.found = outcome->found;
        done.capped = outcome->capped;
    } else if (outcome.error().is_cancelled()) {
        done.cancelled = true;
    } else {
        done.error = outcome.error().message();
    }
    m_events.done(done);
}

void find_worker(std::uint64_t id, const CompiledQuery& query, const std::atomic<bool>& cancel,
                 FindEvents& events, Clock clock) {
    FindReporter reporter(id, events, std::move(clock));
    auto outcome = search_tree(
        query, cancel, [&](FindHit hit) { reporter.on_find_hit(std::move(hit)); },
        [&](std::uint64_t scanned, const CountedEntry& entry) { reporter.on_find_progress(scanned, entry); });
    reporter.finish(outcome);
}

} // namespace qv::find
