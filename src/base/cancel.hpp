// The cancel flag of the job a thread works for, so that a blocking request deep in a protocol
// library can stop when the user cancels without every call passing the flag along.
#pragma once

#include <atomic>
#include <memory>

namespace qv {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Makes `flag` the flag of this thread's job while it lives; the one before comes back after. An
// empty flag shields work that must finish even under a cancel (removing what a cancel left).
class CancelScope {
  public:
    explicit CancelScope(CancelFlag flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

  private:
    CancelFlag m_previous;
};

// The flag of this thread's job; empty outside any job. A thread started for the job takes it
// over with its own scope.
CancelFlag current_cancel();

// Whether this thread's job was cancelled.
bool cancel_requested();

} // namespace qv
