// The decision core of copies and moves: what becomes of one file, from the job's rule for targets,
// the user's decision and what is at the target. Pure: no storage is asked.
#pragma once

#include "xfer/local_copy.hpp"

namespace qv::xfer::detail {

// What is at a file's target as the job comes to it.
enum class TargetState { Missing, Present, WrittenByJob };

// What becomes of the file.
enum class Choice {
    CreateOnly,  // at the target or nowhere
    Replace,     // at the target, over what is there
    KeepIfTaken, // at the target, or beside it should something appear there meanwhile
    Numbered,    // under the next free numbered name beside the target
    Skip,        // not at all
};

Choice choose(Targets targets, Decision decision, TargetState state);

} // namespace qv::xfer::detail
