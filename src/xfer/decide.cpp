// The decision core: the user's texts as typed decisions, and what becomes of one file.
#include "xfer/detail.hpp"

namespace qv::xfer {

Decision decision_from_text(std::string_view text) {
    if (text == "skip")
        return Decision::Skip;
    if (text == "keep_both")
        return Decision::KeepBoth;
    return Decision::Overwrite;
}

namespace detail {

Choice choose(Targets targets, Decision decision, TargetState state) {
    if (targets == Targets::CreateOnly)
        return Choice::CreateOnly;
    switch (state) {
    case TargetState::Missing:
        // Decided about a file that has gone since: should one appear meanwhile, it is kept.
        return decision == Decision::Overwrite ? Choice::Replace : Choice::KeepIfTaken;
    case TargetState::WrittenByJob:
        // NOTE: decisions were made about what was there before the job; what the job wrote itself
        // is never replaced by a later source of the same name.
        return Choice::Numbered;
    case TargetState::Present:
        break;
    }
    switch (decision) {
    case Decision::KeepBoth:
        return Choice::Numbered;
    case Decision::Skip:
        return Choice::Skip;
    case Decision::Overwrite:
        break;
    }
    return Choice::Replace;
}

} // namespace detail
} // namespace qv::xfer
