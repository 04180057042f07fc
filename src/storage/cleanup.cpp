// Removing what an unfinished upload left, now or beside the job.
#include "storage/cleanup.hpp"

#include "base/cancel.hpp"
#include "storage/layer_error.hpp"

#include <chrono>
#include <future>
#include <thread>

namespace qv::storage {

namespace {
// How long a cancelled job waits for the removal before it leaves it running: a server that answers
// is done by then, so the folder looks tidy when the job reports; one that does not answer cannot
// hold the cancel up.
constexpr std::chrono::milliseconds kGrace{500};
} // namespace

void clean_up(const Error* why, std::function<void()> work) {
    bool later = cancel_requested() || (why != nullptr && is_transport_failure(*why));
    if (!later) {
        CancelScope shielded(nullptr);
        work();
        return;
    }
    // NOTE: a new thread has no job, so nothing cancels it; the requests' own time limits end it.
    std::promise<void> finished;
    auto done = finished.get_future();
    std::thread([work = std::move(work), finished = std::move(finished)]() mutable {
        work();
        finished.set_value();
    }).detach();
    (void)done.wait_for(kGrace);
}

} // namespace qv::storage
