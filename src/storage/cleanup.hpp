// Removing what an unfinished upload left on a server: its hidden temporary file or its parts.
#pragma once

#include "base/error.hpp"

#include <functional>

namespace qv::storage {

// Runs `work`, shielded from the job's cancel so the removal itself is not cut off. Right away
// while the server answers; when the job was cancelled or `why` (the upload's failure) says the
// server stopped answering, on a thread of its own, waited for only a moment, so a cancel is never
// held up by a server that may not answer for a long time. `work` must own everything it uses.
void clean_up(const Error* why, std::function<void()> work);

} // namespace qv::storage
