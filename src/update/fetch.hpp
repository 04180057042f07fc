// HTTPS downloads with certificate checks and a size cap, through libcurl.
#pragma once

#include "base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace qv::update {

struct FetchOptions {
    std::string what;    // names the download in messages: "the update feed", "the update file"
    std::string ca_file; // the only trust anchors when set; the system's otherwise
    std::uint64_t max_bytes = 0;
};

struct FetchSink {
    // Once, before the first chunk: the announced size, 0 when the server gives none.
    std::function<void(std::uint64_t expected)> started;
    // Each received chunk in order; an error ends the download with that error.
    std::function<Result<void>(std::span<const std::byte>)> chunk;
};

// Only https, also after redirects; any answer but a success is a failure.
Result<void> fetch(const std::string& url, const FetchOptions& options, const FetchSink& sink);

// The whole body as text, for small documents.
Result<std::string> fetch_text(const std::string& url, const FetchOptions& options);

} // namespace qv::update
