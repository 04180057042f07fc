// Builds the remote storage failure text and picks the os code callers test.
#include "storage/layer_error.hpp"

#include <cerrno>

namespace qv::storage {

// Turns a LayerFailure into an Error: layer_text joins its parts into one line, and os_code_for
// picks the errno for its kind. layer_error uses the failure as given, while transport_error
// overrides kind and status and sets one of two codes that os_code_for never returns.
// is_transport_failure relies on that difference. layer_kind_for_http gives the kind for an HTTP
// status.
std::string_view layer_kind_name(LayerKind kind) {
    switch (kind) {
    case LayerKind::Unexpected:
        return "Unexpected";
    case LayerKind::Unsupported:
        return "Unsupported";
    case LayerKind::ConfigInvalid:
        return "ConfigInvalid";
    case LayerKind::NotFound:
        return "NotFound";
    case LayerKind::PermissionDenied:
        return "PermissionDenied";
    case LayerKind::IsADirectory:
        return "IsADirectory";
    case LayerKind::NotADirectory:
        return "NotADirectory";
    case LayerKind::AlreadyExists:
        return "AlreadyExists";
    case LayerKind::RateLimited:
        return "RateLimited";
    case LayerKind::ConditionNotMatch:
        return "ConditionNotMatch";
    case LayerKind::RangeNotSatisfied:
        return "RangeNotSatisfied";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new kind has no case.
    return "Unexpected";
}

std::string_view layer_status_name(LayerStatus status) {
    switch (status) {
    case LayerStatus::Permanent:
        return "permanent";
    case LayerStatus::Temporary:
        return "temporary";
    case LayerStatus::Persistent:
        return "persistent";
    }
    return "permanent";
}

static int os_code_for(LayerKind kind) {
    switch (kind) {
    case LayerKind::NotFound:
        return ENOENT;
    case LayerKind::AlreadyExists:
        return EEXIST;
    case LayerKind::PermissionDenied:
        return EACCES;
    case LayerKind::NotADirectory:
        return ENOTDIR;
    case LayerKind::IsADirectory:
        return EISDIR;
    // These kinds have no errno here, so 0 leaves the text as the only place that tells them
    // apart.
    case LayerKind::Unexpected:
    case LayerKind::Unsupported:
    case LayerKind::ConfigInvalid:
    case LayerKind::RateLimited:
    case LayerKind::ConditionNotMatch:
    case LayerKind::RangeNotSatisfied:
        return 0;
    }
    return 0;
}

// NotFound at "stat" with context path = "/a" and message "gone" reads "NotFound (permanent) at
// stat, context: { path: /a } => gone"; an empty context, message or source leaves out its
// separator too.
static std::string layer_text(const LayerFailure& failure) {
    std::string text(layer_kind_name(failure.kind));
    text += " (";
    text += layer_status_name(failure.status);
    text += ") at ";
    text += failure.operation;
    if (!failure.context.empty()) {
        text += ", context: { ";
        for (std::size_t i = 0; i < failure.context.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += failure.context[i].first + ": " + failure.context[i].second;
        }
        text += " }";
    }
    if (!failure.message.empty())
        text += " => " + failure.message;
    if (!failure.source.empty())
        text += ", source: " + failure.source;
    return text;
}

Error layer_error(const LayerFailure& failure) {
    return Error(layer_text(failure), os_code_for(failure.kind));
}

Error transport_error(LayerFailure failure, bool timed_out) {
    // Replaces whatever the caller set, so the text starts with "Unexpected (temporary)"; the
    // by-value parameter keeps the caller's own failure unchanged.
    failure.kind = LayerKind::Unexpected;
    failure.status = LayerStatus::Temporary;
    return Error(layer_text(failure), timed_out ? ETIMEDOUT : ECONNABORTED);
}

bool is_transport_failure(const Error& error) {
    // Looks at the code alone, so an Error built elsewhere with either code counts as well.
    return error.os_code() == ETIMEDOUT || error.os_code() == ECONNABORTED;
}

LayerKind layer_kind_for_http(long status) {
    switch (status) {
    case 401:
    case 403:
        return LayerKind::PermissionDenied;
    case 404:
    case 410:
        return LayerKind::NotFound;
    case 405:
    // Both end up with os code 0 in layer_error, so a caller testing for EEXIST or ENOENT does not
    // match them.
    case 409:
        // NOTE: WebDAV answers 405 to MKCOL on an existing item and 409 when a parent is missing.
        return LayerKind::Unexpected;
    case 412:
        return LayerKind::ConditionNotMatch;
    case 416:
        return LayerKind::RangeNotSatisfied;
    case 429:
        return LayerKind::RateLimited;
    default:
        return LayerKind::Unexpected;
    }
}

} // namespace qv::storage
