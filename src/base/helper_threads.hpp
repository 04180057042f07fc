// Short bursts of work spread over a few threads started for them and joined before the call returns.
#pragma once

#include <functional>

namespace qv {

// How many threads a burst of disk or text work may use on this machine: at least one.
unsigned helper_thread_count();

// Runs `work(0)` on the calling thread and `work(1)` .. `work(count - 1)` on threads started for this
// call; returns once every one of them has finished. A helper that cannot be started leaves its share
// to the others, so `work` takes its items from a shared counter rather than by its index alone.
// NOTE: the threads end with the call, so nothing idles between listings or holds a heap arena.
void on_helper_threads(unsigned count, const std::function<void(unsigned)>& work);

} // namespace qv
