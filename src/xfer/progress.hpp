// Where a transfer job reports: its throttled progress and its one end.
#pragma once

#include "base/error.hpp"
#include "xfer/local_copy.hpp"
#include "xfer/records.hpp"

#include <chrono>
#include <functional>

namespace qv::xfer {

// Where a job's events go. A sink that cannot deliver one drops it; the job goes on.
class TransferEvents {
  public:
    virtual ~TransferEvents() = default;
    virtual void progress(const TransferProgress& event) = 0;
    virtual void done(const TransferDone& event) = 0;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::milliseconds kLocalProgressInterval{80};

// The progress of one job: an event goes out only when the interval has passed since the last one,
// checked as the copy routines report rather than by a timer. The first report always sends.
class ProgressThrottle {
  public:
    ProgressThrottle(std::uint64_t id, std::uint64_t total_files, std::uint64_t total_bytes,
                     TransferEvents& events, Clock clock, std::chrono::milliseconds interval);

    void emit_progress(const TransferContext& context, const std::string& current);

  private:
    std::uint64_t m_id;
    std::uint64_t m_total_files;
    std::uint64_t m_total_bytes;
    TransferEvents& m_events;
    Clock m_clock;
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_last_emit;
};

// The payload of a job's "transfer-done": a cancelled error is a cancel, any other a failure.
TransferDone done_event(std::uint64_t id, const Result<void>& outcome, std::uint64_t skipped);

} // namespace qv::xfer
