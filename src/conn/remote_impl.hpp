// The templates of remote.hpp.
#pragma once

#include "storage/layer_error.hpp"

namespace qv::conn {

// Resolves the text and runs the operation; a replayable one whose transport failed on a remote
// place is resolved and run a second time, and that result is final.
template <class T, class Operation>
Result<T> Resolver::with_place(std::string_view text, Replay replay, Operation operation) {
    auto resolved = TRY(resolve(text));
    Result<T> result = operation(*resolved.storage, std::as_const(resolved.place));
    if (result)
        return result;
    // Must precede the second resolve, which could otherwise get the failed storage from the
    // registry again.
    note_failure(resolved, result.error());
    bool again = replay == Replay::Yes && resolved.place.kind == PlaceKind::Remote &&
                 storage::is_transport_failure(result.error());
    if (!again)
        return result;
    auto fresh = TRY(resolve(text));
    result = operation(*fresh.storage, std::as_const(fresh.place));
    if (!result)
        note_failure(fresh, result.error());
    return result;
}

} // namespace qv::conn
