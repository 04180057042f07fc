// Removing what an unfinished upload left, now or beside the job.
#include "storage/cleanup.hpp"

#include "base/cancel.hpp"
#include "storage/layer_error.hpp"

#include <thread>

namespace qv::storage {

void clean_up(const Error* why, std::function<void()> work) {
    bool later = cancel_requested() || (why != nullptr && is_transport_failure(*why));
    if (!later) {
        CancelScope shielded(nullptr);
        work();
        return;
    }
    // NOTE: a new thread has no job, so nothing cancels it; the requests' own time limits end it.
    std::thread(std::move(work)).detach();
}

} // namespace qv::storage
