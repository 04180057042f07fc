// A job's throttled progress events and the payload of its end.
#include "xfer/progress.hpp"

#include "base/paths.hpp"

namespace qv::xfer {

// The clock is read here, so m_clock must stay declared before m_last_emit. Starting one second
// back lets the first report through for intervals up to 1000 ms.
ProgressThrottle::ProgressThrottle(std::uint64_t id, std::uint64_t total_files, std::uint64_t total_bytes,
                                   TransferEvents& events, Clock clock, std::chrono::milliseconds interval)
    : m_id(id), m_total_files(total_files), m_total_bytes(total_bytes), m_events(events),
      m_clock(std::move(clock)), m_interval(interval), m_last_emit(m_clock() - std::chrono::seconds(1)) {}

void ProgressThrottle::emit_progress(const TransferContext& context, const std::string& current) {
    auto now = m_clock();
    // A report inside the interval is dropped, not queued; the counts are running totals, so the
    // next event sent covers it. At 80 ms, reports at 0, 50 and 90 send the first and third.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last_emit) < m_interval)
        return;
    m_last_emit = now;
    m_events.progress(TransferProgress{m_id, context.done_files, context.done_bytes, m_total_files,
                                       m_total_bytes, name_text(current)});
}

TransferDone done_event(std::uint64_t id, const Result<void>& outcome, std::uint64_t skipped) {
    if (outcome)
        return TransferDone{id, true, false, std::nullopt, skipped};
    // Both flags false with a text means failure; a cancel carries no text.
    if (outcome.error().is_cancelled())
        return TransferDone{id, false, true, std::nullopt, skipped};
    return TransferDone{id, false, false, name_text(outcome.error().message()), skipped};
}

} // namespace qv::xfer
