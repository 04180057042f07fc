// Ids and cancel flags of the running transfers and searches.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qv {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class JobTable {
public:
    // The next id of this run: 1, 2, 3, ...; never reused.
    std::uint64_t next_id() { return m_next_id.fetch_add(1) + 1; }
    // Stores a fresh, clear flag under `id`, replacing any flag stored there.
    CancelFlag add(std::uint64_t id);
    // Sets the flag of `id`; an unknown id does nothing.
    void cancel(std::uint64_t id);
    // Sets every flag.
    void cancel_all();
    // Forgets `id` once its job has ended.
    void remove(std::uint64_t id);

private:
    std::atomic<std::uint64_t> m_next_id{0};
    std::mutex m_mutex;
    std::map<std::uint64_t, CancelFlag> m_cancel_flags;
};

struct Transfers : JobTable {};
struct Finds : JobTable {};

} // namespace qv
