// Decompression of one member's bytes, one decoder per compression method.
#pragma once

#include "archive/source.hpp"
#include "archive/zip.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qv::archive::detail {

// The compressed bytes of one member, handed out in pieces; never past the member's recorded length.
class CompressedInput {
  public:
    CompressedInput(std::shared_ptr<const Source> source, std::uint64_t offset, std::uint64_t length);

    // The next piece; empty once the member's compressed bytes are used up.
    Result<std::span<const std::byte>> next();
    std::uint64_t remaining() const { return m_remaining; }

  private:
    std::shared_ptr<const Source> m_source;
    std::uint64_t m_offset;
    std::uint64_t m_remaining;
    std::vector<std::byte> m_buffer;
};

class Decoder {
  public:
    virtual ~Decoder() = default;
    // Up to `out.size()` bytes; 0 once the compressed stream has ended. Never answers 0 before that.
    virtual Result<std::size_t> read(std::span<std::byte> out) = 0;
};

// The methods this reader decodes.
enum class Method : std::uint16_t {
    Stored = 0,
    Deflate = 8,
    Deflate64 = 9,
    Bzip2 = 12,
    Lzma = 14,
    ZstdOld = 20, // the number early Zstandard writers used
    Zstd = 93,
    Xz = 95,
    Ppmd = 98,
};

bool is_known_method(std::uint16_t method);

// A decoder for the entry's method over its compressed bytes; a method outside the set fails.
Result<std::unique_ptr<Decoder>> make_decoder(const ZipEntry& entry, CompressedInput input);
std::unique_ptr<Decoder> make_deflate64_decoder(CompressedInput input);

// A text for a failed decompression: "invalid Zip archive: <what>".
Error corrupt(std::string_view what);
Error truncated();

} // namespace qv::archive::detail
