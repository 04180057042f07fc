// The structural walks of the media check: JPEG segments and scan data, GIF blocks, top-level boxes.
#include "rescue/media.hpp"
#include "rescue/media_detail.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cstring>

namespace qv::rescue::detail {

namespace {

constexpr std::uint64_t kWindow = 262144;

const char* const kJpegShort = "no end-of-image marker: the download stopped early";
const char* const kGifShort = "missing trailer byte";

bool is_restart(std::uint8_t code) {
    return code >= 0xD0 && code <= 0xD7;
}

std::uint64_t big_endian(const Bytes& bytes, std::size_t from, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value << 8 | bytes[from + i];
    return value;
}

// From just after a start-of-scan header to the first byte of the marker that ends the scan data, or
// the end of the file. Inside scan data FF is followed by 00 (a stuffed byte), a restart marker or
// more FF (fill); anything else starts a marker.
Result<std::uint64_t> skip_scan_data(ForwardReader& in, std::uint64_t pos) {
    for (;;) {
        auto window = TRY(in.from(pos));
        if (window.empty())
            return pos;
        const void* found = std::memchr(window.data(), 0xFF, window.size());
        if (!found) {
            pos += window.size();
            continue;
        }
        std::uint64_t at = pos + std::uint64_t(static_cast<const std::uint8_t*>(found) - window.data());
        auto next = TRY(in.byte(at + 1));
        if (!next)
            return at + 1;
        if (*next == 0x00 || is_restart(*next)) {
            pos = at + 2;
            continue;
        }
        if (*next == 0xFF) {
            pos = at + 1;
            continue;
        }
        return at;
    }
}

// Past the sub-blocks that start at `pos`; a position past the end of the file when they run out.
Result<std::uint64_t> skip_sub_blocks(ForwardReader& in, std::uint64_t pos) {
    for (;;) {
        auto length = TRY(in.byte(pos));
        if (!length)
            return pos;
        pos += 1;
        if (*length == 0)
            return pos;
        pos += *length;
    }
}

std::uint64_t colour_table_bytes(std::uint8_t packed) {
    return (packed & 0x80) ? 3 * (std::uint64_t(1) << ((packed & 0x07) + 1)) : 0;
}

} // namespace

Result<std::span<const std::uint8_t>> ForwardReader::from(std::uint64_t pos) {
    if (pos >= m_size)
        return std::span<const std::uint8_t>();
    if (pos < m_start || pos >= m_start + m_window.size()) {
        m_start = pos;
        m_window = TRY(read_at(m_fd, pos, std::min(kWindow, m_size - pos)));
        if (m_window.empty())
            return std::span<const std::uint8_t>();
    }
    return std::span<const std::uint8_t>(m_window).subspan(std::size_t(pos - m_start));
}

Result<std::optional<std::uint8_t>> ForwardReader::byte(std::uint64_t pos) {
    auto window = TRY(from(pos));
    if (window.empty())
        return std::optional<std::uint8_t>();
    return std::optional<std::uint8_t>(window.front());
}

// NOTE: an embedded thumbnail carries its own end-of-image marker inside an application segment, so
// finding the marker pair anywhere proves nothing about the photo: segments are skipped by their length
// and only the main image's marker counts.
Result<Problem> jpeg_problem(int fd, std::uint64_t size) {
    ForwardReader in(fd, size);
    std::uint64_t pos = 2;
    for (;;) {
        auto lead = TRY(in.byte(pos));
        if (!lead)
            return kJpegShort;
        // NOTE: some writers leave stray bytes between segments; readers skip them to the next marker.
        if (*lead != 0xFF) {
            pos = TRY(skip_scan_data(in, pos));
            continue;
        }
        auto code = lead;
        while (code && *code == 0xFF)
            code = TRY(in.byte(++pos));
        if (!code)
            return kJpegShort;
        ++pos;
        if (*code == 0xD9)
            return Problem();
        if (*code == 0x01 || is_restart(*code))
            continue;
        if (*code == 0x00 || *code == 0xD8)
            return kJpegShort;
        auto high = TRY(in.byte(pos));
        auto low = TRY(in.byte(pos + 1));
        if (!high || !low)
            return kJpegShort;
        std::uint64_t length = std::uint64_t(*high) << 8 | *low;
        if (length < 2)
            return kJpegShort;
        pos += length;
        if (*code == 0xDA)
            pos = TRY(skip_scan_data(in, pos));
    }
}

// NOTE: a cut-short GIF may well end in a 3B byte of its image data, so the blocks are walked to the
// trailer rather than the last byte trusted.
Result<Problem> gif_problem(int fd, std::uint64_t size) {
    ForwardReader in(fd, size);
    auto screen_packed = TRY(in.byte(10));
    if (!screen_packed)
        return kGifShort;
    std::uint64_t pos = 13 + colour_table_bytes(*screen_packed);
    for (;;) {
        auto introducer = TRY(in.byte(pos));
        if (!introducer)
            return kGifShort;
        switch (*introducer) {
        case 0x3B:
            return Problem();
        case 0x21: // extension: introducer, label, sub-blocks
            pos = TRY(skip_sub_blocks(in, pos + 2));
            break;
        case 0x2C: { // image: descriptor, local colour table, code size, sub-blocks
            auto packed = TRY(in.byte(pos + 9));
            if (!packed)
                return kGifShort;
            pos += 10 + colour_table_bytes(*packed) + 1;
            pos = TRY(skip_sub_blocks(in, pos));
            break;
        }
        default:
            return kGifShort;
        }
    }
}

Result<TopBoxes> walk_boxes(int fd, std::uint64_t end) {
    TopBoxes walk;
    std::uint64_t pos = 0;
    while (pos != end) {
        if (pos > end || end - pos < 8) {
            walk.problem = "stray " + std::to_string(end - pos) + " bytes after the last box";
            return walk;
        }
        Bytes header = TRY(read_at(fd, pos, 8));
        if (header.size() < 8) {
            walk.problem = "file ended inside a box header";
            return walk;
        }
        TopBox box{.type = lossy_utf8(std::string_view(reinterpret_cast<const char*>(header.data()) + 4, 4)),
                   .offset = pos,
                   .header = 8,
                   .size = big_endian(header, 0, 4)};
        if (box.size == 1) {
            Bytes wide = TRY(read_at(fd, pos + 8, 8));
            if (wide.size() < 8) {
                walk.problem = "file ended inside a 64-bit box header";
                return walk;
            }
            box.header = 16;
            box.size = big_endian(wide, 0, 8);
            if (box.size < 16) {
                walk.problem = "box '" + box.type + "' declares an impossible size";
                return walk;
            }
        }
        if (box.size == 0) {
            box.size = end - pos;
            walk.boxes.push_back(std::move(box));
            return walk;
        }
        if (box.size < 8) {
            walk.problem = "box '" + box.type + "' declares an impossible size";
            return walk;
        }
        std::uint64_t next = saturating_add(pos, box.size);
        if (next > end) {
            walk.problem = "box '" + box.type + "' claims " + std::to_string(box.size) + " bytes but only " +
                           std::to_string(end - pos) + " remain";
            walk.boxes.push_back(std::move(box));
            return walk;
        }
        walk.boxes.push_back(std::move(box));
        pos = next;
    }
    return walk;
}

} // namespace qv::rescue::detail
