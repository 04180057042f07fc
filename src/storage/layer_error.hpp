// The one text form of a remote storage failure: "<kind> (<status>) at <operation>[, context: {...}]
// [ => message][, source: cause]", with an os code so callers can test for "not found" and the like.
#pragma once

#include "base/error.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::storage {

// What went wrong, in the storage layer's own words.
enum class LayerKind {
    Unexpected,
    Unsupported,
    ConfigInvalid,
    NotFound,
    PermissionDenied,
    IsADirectory,
    NotADirectory,
    AlreadyExists,
    RateLimited,
    ConditionNotMatch,
    RangeNotSatisfied,
};

// Whether trying again may help: `Temporary` for a failed or timed-out transport.
enum class LayerStatus { Permanent, Temporary, Persistent };

struct LayerFailure {
    LayerFailure() = default;
    explicit LayerFailure(std::string op, LayerKind k = LayerKind::Unexpected,
                          LayerStatus s = LayerStatus::Permanent)
        : kind(k), status(s), operation(std::move(op)) {}
    // Copies with one more part, for building a failure in one expression.
    LayerFailure with(std::string key, std::string value) const {
        LayerFailure copy = *this;
        copy.context.emplace_back(std::move(key), std::move(value));
        return copy;
    }
    LayerFailure saying(std::string text) const {
        LayerFailure copy = *this;
        copy.message = std::move(text);
        return copy;
    }
    LayerFailure caused_by(std::string cause) const {
        LayerFailure copy = *this;
        copy.source = std::move(cause);
        return copy;
    }

    LayerKind kind = LayerKind::Unexpected;
    LayerStatus status = LayerStatus::Permanent;
    std::string operation;                                    // "stat", "list", "read", "write", ...
    std::vector<std::pair<std::string, std::string>> context; // shown in this order
    std::string message;                                      // what the server or the library said
    std::string source;                                       // the lower-level cause, if any
};

std::string_view layer_kind_name(LayerKind kind);
std::string_view layer_status_name(LayerStatus status);

// The error the page sees. NotFound carries ENOENT, AlreadyExists EEXIST, PermissionDenied EACCES,
// NotADirectory ENOTDIR, IsADirectory EISDIR; a transport failure ETIMEDOUT or ECONNABORTED.
Error layer_error(const LayerFailure& failure);

// Transport failures: the request never got a whole answer, so the connection behind it is suspect.
Error transport_error(LayerFailure failure, bool timed_out);
bool is_transport_failure(const Error& error);

// The kind an HTTP status answers; Unexpected for statuses with no kind of their own.
LayerKind layer_kind_for_http(long status);

} // namespace qv::storage
