// find_start's work with its events, clock and pool handed in, so tests can drive a search.
#pragma once

#include "app/commands.hpp"
#include "find/worker.hpp"

namespace qv {

// What a search needs besides its query: where its events go, its clock, and how its worker
// gets onto a thread.
struct FindLaunch {
    std::shared_ptr<find::FindEvents> events;
    find::Clock clock;
    std::function<void(std::function<void()>)> post;
};

// Compiles the query, takes the next id, cancels every search still registered and registers this
// one; its worker starts once the id has been answered. A query that does not compile takes no id
// and touches no search.
AnswerThen<std::uint64_t> start_find(Finds& finds, const find::Query& query, FindLaunch launch);

} // namespace qv
