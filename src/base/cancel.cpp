// The thread's job cancel flag.
#include "base/cancel.hpp"

#include <utility>

namespace qv {

namespace {
thread_local CancelFlag t_flag;
}

CancelScope::CancelScope(CancelFlag flag) : m_previous(std::exchange(t_flag, std::move(flag))) {}

CancelScope::~CancelScope() {
    t_flag = std::move(m_previous);
}

CancelFlag current_cancel() {
    return t_flag;
}

bool cancel_requested() {
    return t_flag && t_flag->load(std::memory_order_relaxed);
}

} // namespace qv
