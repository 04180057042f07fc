// Reading the zip container: end of central directory (with ZIP64), the central directory, local headers.
#include "archive/zip.hpp"

#include "archive/decoders.hpp"
#include "archive/errors.hpp"
#include "archive/names.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <numeric>

namespace qv::archive {

using detail::invalid;
using detail::unsupported;

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocator64Signature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint64_t kMaxDirectory = std::uint64_t{1} << 30;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kZip64Extra = 0x0001;

// Little-endian fields of a byte range, with the range checked by the caller.
std::uint16_t u16(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) | std::to_integer<unsigned>(b[at + 1])
                                                                             << 8);
}
std::uint32_t u32(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
std::uint64_t u64(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

// Bytes read whole from the source; not zero-filled first, as every byte is overwritten.
class Block {
  public:
    explicit Block(std::size_t size)
        : m_data(std::make_unique_for_overwrite<std::byte[]>(size)), m_size(size) {}
    operator std::span<std::byte>() { return {m_data.get(), m_size}; }
    operator std::span<const std::byte>() const { return {m_data.get(), m_size}; }
    std::size_t size() const { return m_size; }

  private:
    std::unique_ptr<std::byte[]> m_data;
    std::size_t m_size;
};

Result<Block> read_exact(const Source& source, std::uint64_t offset, std::uint64_t length,
                         std::string_view what) {
    if (offset > source.size() || length > source.size() - offset)
        return fail(invalid(std::string(what) + " lies past the end of the file"));
    Block bytes(static_cast<std::size_t>(length));
    auto n = TRY(source.read_at(offset, bytes));
    if (n != bytes.size())
        return fail(invalid(std::string(what) + " lies past the end of the file"));
    return bytes;
}

// Where the central directory is, from the end records.
struct Directory {
    std::uint64_t offset = 0; // from the start of the source
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    std::uint64_t shift = 0; // bytes before the archive proper (a self-extracting stub), added to offsets
    bool zip64 = false;
};

// The last end record whose comment reaches exactly to the end of the file; failing that, the last
// one whose comment fits in it.
std::optional<std::size_t> find_end_record(std::span<const std::byte> tail) {
    if (tail.size() < kEndSize)
        return std::nullopt;
    std::optional<std::size_t> loose;
    for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
        if (u32(tail, at) != kEndSignature)
            continue;
        std::size_t end = at + kEndSize + u16(tail, at + 20);
        if (end == tail.size())
            return at;
        if (end < tail.size() && !loose)
            loose = at;
    }
    return loose;
}

Result<void> refuse_multi_disk(std::uint64_t disk, std::uint64_t directory_disk, std::uint64_t on_disk,
                               std::uint64_t total) {
    if (disk != 0 || directory_disk != 0 || on_disk != total)
        return fail(unsupported("Support for multi-disk files is not implemented"));
    return {};
}

// The ZIP64 end record named by the locator just before the classic end record.
Result<Directory> read_zip64_end(const Source& source, std::uint64_t locator_at) {
    auto locator = TRY(read_exact(source, locator_at, kLocatorSize, "The ZIP64 locator"));
    std::uint64_t recorded = u64(locator, 8);
    if (u32(locator, 4) != 0 || u32(locator, 16) > 1)
        return fail(unsupported("Support for multi-disk files is not implemented"));
    if (locator_at < kEnd64Size)
        return fail(invalid("Could not find the ZIP64 end of central directory record"));
    // A stub before the archive moves the record; it then sits right before the locator.
    std::uint64_t record_at = recorded;
    auto probe = read_exact(source, record_at, 4, "The ZIP64 end record");
    if (!probe || u32(*probe, 0) != kEnd64Signature)
        record_at = locator_at - kEnd64Size;
    auto record = TRY(read_exact(source, record_at, kEnd64Size, "The ZIP64 end record"));
    if (u32(record, 0) != kEnd64Signature)
        return fail(invalid("Could not find the ZIP64 end of central directory record"));
    TRY(refuse_multi_disk(u32(record, 16), u32(record, 20), u64(record, 24), u64(record, 32)));
    Directory dir{
        .offset = u64(record, 48), .size = u64(record, 40), .count = u64(record, 32), .zip64 = true};
    if (dir.offset > record_at || dir.size > record_at - dir.offset)
        return fail(invalid("The central directory overlaps its end record"));
    dir.shift = record_at - dir.offset - dir.size;
    dir.offset += dir.shift;
    return dir;
}

Result<Directory> find_directory(const Source& source) {
    std::uint64_t size = source.size();
    std::uint64_t tail_length = std::min<std::uint64_t>(size, kEndSize + kMaxComment);
    auto tail = TRY(read_exact(source, size - tail_length, tail_length, "The end of the archive"));
    auto found = find_end_record(tail);
    if (!found)
        return fail(invalid("Could not find the end of central directory record"));
    std::uint64_t end_at = size - tail_length + *found;
    auto end = std::span<const std::byte>(tail).subspan(*found, kEndSize);

    bool has_locator = false;
    if (end_at >= kLocatorSize) {
        auto locator = TRY(read_exact(source, end_at - kLocatorSize, 4, "The ZIP64 locator"));
        has_locator = u32(locator, 0) == kLocator64Signature;
    }
    if (has_locator)
        return read_zip64_end(source, end_at - kLocatorSize);

    std::uint16_t count = u16(end, 10);
    std::uint32_t dir_size = u32(end, 12);
    std::uint32_t dir_offset = u32(end, 16);
    // NOTE: a count of 0xFFFF alone may be a true 65,535 or the low bits of a larger count.
    if (dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF)
        return fail(invalid("The ZIP64 end of central directory record is missing"));
    TRY(refuse_multi_disk(u16(end, 4), u16(end, 6), u16(end, 8), count));
    Directory dir{.offset = dir_offset, .size = dir_size, .count = count};
    if (dir.offset > end_at || dir.size > end_at - dir.offset)
        return fail(invalid("The central directory overlaps its end record"));
    dir.shift = end_at - dir.offset - dir.size;
    dir.offset += dir.shift;
    return dir;
}

// Replaces the 32-bit fields that are all ones by the ZIP64 extra field's values, in its fixed order.
Result<void> apply_zip64(ZipEntry& entry, std::span<const std::byte> extra, std::uint32_t size32,
                         std::uint32_t compressed32, std::uint32_t offset32) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        std::uint16_t id = u16(extra, at);
        std::size_t length = u16(extra, at + 2);
        if (at + 4 + length > extra.size())
            break;
        auto field = extra.subspan(at + 4, length);
        at += 4 + length;
        if (id != kZip64Extra)
            continue;
        std::size_t pos = 0;
        auto take = [&](std::uint64_t& value) -> Result<void> {
            if (pos + 8 > field.size())
                return fail(invalid("The ZIP64 extra field is too short"));
            value = u64(field, pos);
            pos += 8;
            return {};
        };
        if (size32 == 0xFFFFFFFF)
            TRY(take(entry.size));
        if (compressed32 == 0xFFFFFFFF)
            TRY(take(entry.compressed_size));
        if (offset32 == 0xFFFFFFFF)
            TRY(take(entry.local_offset));
        return {};
    }
    if (size32 == 0xFFFFFFFF || compressed32 == 0xFFFFFFFF || offset32 == 0xFFFFFFFF)
        return fail(invalid("A member's ZIP64 extra field is missing"));
    return {};
}

// One central directory record at `at`; answers the position after it.
Result<std::size_t> parse_entry(std::span<const std::byte> dir, std::size_t at, std::uint64_t shift,
                                ZipEntry& entry) {
    if (at + kCentralSize > dir.size() || u32(dir, at) != kCentralSignature)
        return fail(invalid("Invalid central directory file header signature"));
    auto fixed = dir.subspan(at, kCentralSize);
    std::size_t name_length = u16(fixed, 28);
    std::size_t extra_length = u16(fixed, 30);
    std::size_t comment_length = u16(fixed, 32);
    std::size_t next = at + kCentralSize + name_length + extra_length + comment_length;
    if (next > dir.size())
        return fail(invalid("A central directory record runs past the directory's end"));
    entry.flags = u16(fixed, 8);
    entry.method = u16(fixed, 10);
    entry.crc = u32(fixed, 16);
    entry.compressed_size = u32(fixed, 20);
    entry.size = u32(fixed, 24);
    entry.local_offset = u32(fixed, 42);
    auto raw_name = dir.subspan(at + kCentralSize, name_length);
    std::string_view name(reinterpret_cast<const char*>(raw_name.data()), raw_name.size());
    entry.name = member_name((entry.flags & kUtf8Flag) ? utf8_name(name) : cp437_name(name));
    auto extra = dir.subspan(at + kCentralSize + name_length, extra_length);
    TRY(apply_zip64(entry, extra, u32(fixed, 24), u32(fixed, 20), u32(fixed, 42)));
    if (entry.local_offset > UINT64_MAX - shift)
        return fail(invalid("A member's local header lies past the end of the file"));
    entry.local_offset += shift;
    return next;
}

// Where a member's data starts, from its local header; fails for a damaged header or data that would
// run past the end of the file.
Result<std::uint64_t> data_offset(std::span<const std::byte> local, const ZipEntry& entry,
                                  std::uint64_t file_size) {
    if (u32(local, 0) != kLocalSignature)
        return fail(invalid("Invalid local file header"));
    std::uint64_t start = entry.local_offset + kLocalSize + u16(local, 26) + u16(local, 28);
    if (start > file_size || entry.compressed_size > file_size - start)
        return fail(invalid("A member's data runs past the end of the file"));
    return start;
}

// What opening a member refuses before its local header is read.
Result<void> check_openable(const ZipEntry& entry) {
    if (entry.encrypted())
        return fail(unsupported(detail::kPasswordText));
    if (!detail::is_known_method(entry.method))
        return fail(detail::method_not_supported(entry.method));
    return {};
}

} // namespace

Result<ZipArchive> ZipArchive::read(std::shared_ptr<const Source> source) {
    auto dir = TRY(find_directory(*source));
    // NOTE: the directory is read whole; ten million members take about a gigabyte.
    if (dir.size > kMaxDirectory)
        return fail(unsupported("The central directory is too large"));
    // Every record takes at least its fixed part, so a count beyond that is a lie.
    if (dir.count > dir.size / kCentralSize)
        return fail(invalid("The central directory is too small for its number of entries"));
    auto bytes = TRY(read_exact(*source, dir.offset, dir.size, "The central directory"));
    // NOTE: records are read to the directory's end, because writers that know no ZIP64 store only the
    // low 16 bits of a larger count.
    std::vector<ZipEntry> entries;
    entries.reserve(static_cast<std::size_t>(dir.count));
    std::size_t at = 0;
    while (at + 4 <= bytes.size() && u32(bytes, at) == kCentralSignature)
        at = TRY(parse_entry(bytes, at, dir.shift, entries.emplace_back()));
    if (dir.zip64 ? entries.size() != dir.count : (entries.size() & 0xFFFF) != dir.count)
        return fail(
            invalid("The central directory holds another number of entries than its end record says"));
    return ZipArchive(std::move(source), std::move(entries));
}

static std::string with_slashes(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name == name)
            return i;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name.find('\\') != std::string::npos && with_slashes(m_entries[i].name) == name)
            return i;
    return std::nullopt;
}

Result<MemberReader> ZipArchive::open_member(std::size_t index) const {
    const ZipEntry& entry = m_entries.at(index);
    TRY(check_openable(entry));
    auto local = TRY(read_exact(*m_source, entry.local_offset, kLocalSize, "A member's local header"));
    auto start = TRY(data_offset(local, entry, m_source->size()));
    auto decoder =
        TRY(detail::make_decoder(entry, detail::CompressedInput(m_source, start, entry.compressed_size)));
    return MemberReader(std::move(decoder), entry);
}

Result<void> ZipArchive::check_members() const {
    static constexpr std::size_t kWindow = 256 * 1024;
    std::vector<std::size_t> order(m_entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return m_entries[a].local_offset < m_entries[b].local_offset;
    });

    // The local header failures, by index; the window holds the file from `window_at`.
    std::vector<std::optional<Error>> header_failures(m_entries.size());
    std::vector<std::byte> window(kWindow);
    std::uint64_t window_at = 0;
    std::size_t window_length = 0;
    for (std::size_t index : order) {
        const ZipEntry& entry = m_entries[index];
        if (entry.local_offset > m_source->size() || m_source->size() - entry.local_offset < kLocalSize) {
            header_failures[index] = invalid("A member's local header lies past the end of the file");
            continue;
        }
        if (entry.local_offset < window_at || entry.local_offset + kLocalSize > window_at + window_length) {
            window_at = entry.local_offset;
            window_length = TRY(m_source->read_at(window_at, window));
        }
        if (entry.local_offset + kLocalSize > window_at + window_length) {
            header_failures[index] = invalid("A member's local header lies past the end of the file");
            continue;
        }
        auto local = std::span<const std::byte>(window).subspan(entry.local_offset - window_at, kLocalSize);
        if (auto start = data_offset(local, entry, m_source->size()); !start)
            header_failures[index] = start.error();
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        TRY(check_openable(m_entries[i]));
        if (header_failures[i])
            return fail(*header_failures[i]);
    }
    return {};
}

MemberReader::MemberReader(std::unique_ptr<detail::Decoder> decoder, const ZipEntry& entry)
    : m_decoder(std::move(decoder)), m_expected_size(entry.size), m_expected_crc(entry.crc) {}
MemberReader::MemberReader(MemberReader&&) noexcept = default;
MemberReader& MemberReader::operator=(MemberReader&&) noexcept = default;
MemberReader::~MemberReader() = default;

Result<std::size_t> MemberReader::read(std::span<std::byte> out) {
    if (m_ended || out.empty())
        return std::size_t{0};
    auto n = TRY(m_decoder->read(out));
    if (n == 0) {
        if (m_produced != m_expected_size)
            return fail(invalid("A member is shorter than its recorded size"));
        if (m_crc != m_expected_crc)
            return fail(invalid("Invalid checksum"));
        m_ended = true;
        return std::size_t{0};
    }
    if (n > m_expected_size - m_produced)
        return fail(invalid("A member is larger than its recorded size"));
    m_crc = static_cast<std::uint32_t>(::crc32_z(m_crc, reinterpret_cast<const Bytef*>(out.data()), n));
    m_produced += n;
    return n;
}

} // namespace qv::archive
