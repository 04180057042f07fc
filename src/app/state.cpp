// Job ids and cancel flags; the lock is held only for one map update.
#include "app/state.hpp"

namespace qv {

CancelFlag JobTable::add(std::uint64_t id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    m_cancel_flags[id] = flag;
    return flag;
}

void JobTable::cancel(std::uint64_t id) {
    CancelFlag flag;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_cancel_flags.find(id);
        if (it == m_cancel_flags.end())
            return;
        flag = it->second;
    }
    flag->store(true);
}

void JobTable::cancel_all() {
    std::lock_guard lock(m_mutex);
    for (auto& [id, flag] : m_cancel_flags)
        flag->store(true);
}

void JobTable::remove(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    m_cancel_flags.erase(id);
}

} // namespace qv
