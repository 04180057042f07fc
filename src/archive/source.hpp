// Where an archive's bytes come from: an open file read at absolute positions, or memory.
#pragma once

#include "base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv::archive {

class Source {
  public:
    virtual ~Source() = default;
    // Fills as much of `out` as lies before the end; a short count means the end was reached.
    // Failures carry the reader's "i/o error: " text.
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) const = 0;
    // The size when the archive was opened.
    virtual std::uint64_t size() const = 0;
};

// Opens a regular file for reading: "<path>: <system error text>" when it cannot be.
Result<std::shared_ptr<const Source>> file_source(const std::string& path);
// Bytes held in memory (tests and fuzzing).
std::shared_ptr<const Source> memory_source(std::vector<std::byte> bytes);

} // namespace qv::archive
