// The zip container: the end records, the central directory, and members read by index.
#pragma once

#include "archive/source.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::archive {

namespace detail {
class Decoder;
}

// One member as the central directory records it.
struct ZipEntry {
    std::string name; // the stored name as text: UTF-8 when flagged so, else read as code page 437
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0; // from the start of the source, any prefix before the archive included

    bool encrypted() const { return (flags & 0x0001) != 0; }
    bool is_dir() const { return name.ends_with('/') || name.ends_with('\\'); }
};

// The decompressed bytes of one member, checked as they go: a member that yields more than its recorded
// size fails at once, and one that ends short or with another checksum fails at its end.
class MemberReader {
  public:
    MemberReader(std::unique_ptr<detail::Decoder> decoder, const ZipEntry& entry);
    MemberReader(MemberReader&&) noexcept;
    MemberReader& operator=(MemberReader&&) noexcept;
    ~MemberReader();

    // Up to `out.size()` bytes; 0 once the member has ended and passed its checks.
    Result<std::size_t> read(std::span<std::byte> out);
    // The recorded size, which the member's bytes never pass.
    std::uint64_t size() const { return m_expected_size; }

  private:
    std::unique_ptr<detail::Decoder> m_decoder;
    std::uint64_t m_expected_size;
    std::uint32_t m_expected_crc;
    std::uint64_t m_produced = 0;
    std::uint32_t m_crc = 0;
    bool m_ended = false;
};

class ZipArchive {
  public:
    // Reads the end records and the central directory. Failures are the reader's texts alone.
    static Result<ZipArchive> read(std::shared_ptr<const Source> source);

    std::size_t count() const { return m_entries.size(); }
    const ZipEntry& entry(std::size_t index) const { return m_entries[index]; }
    const std::vector<ZipEntry>& entries() const { return m_entries; }

    // The first member whose stored name is `name` exactly; failing that, the first whose name with
    // every "\" read as "/" is, so that a member listed with "/" can be opened by that name.
    std::optional<std::size_t> find(std::string_view name) const;

    // Checks the member (encryption, method, local header) and starts its decompression.
    Result<MemberReader> open_member(std::size_t index) const;

    // Whether every member could be opened, in archive order: the first failure is answered.
    // Reads all local headers in large pieces rather than one read each.
    Result<void> check_members() const;

  private:
    ZipArchive(std::shared_ptr<const Source> source, std::vector<ZipEntry> entries)
        : m_source(std::move(source)), m_entries(std::move(entries)) {}

    std::shared_ptr<const Source> m_source;
    std::vector<ZipEntry> m_entries;
};

} // namespace qv::archive
