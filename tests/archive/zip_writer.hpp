// A small zip writer for the archive tests: members whose bytes, names, sizes and checksums the test
// chooses, including what no tool writes (lying sizes, ".." names, a prefix before the archive).
#pragma once

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {

// Negative window bits give a bare deflate stream without zlib's header and trailer, which is what
// zip method 8 holds. The buffer is sized from deflateBound so that a single Z_FINISH call can
// complete; any result but Z_STREAM_END throws.
inline std::string deflate_raw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    // next_in may be declared non-const, depending on how zlib is built; deflate only reads the
    // input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The bound covers the worst case, so one call has room enough. ZSTD_compress returns the frame's
// length, which cuts off the unused tail.
inline std::string zstd_frame(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

// Produces a complete .xz stream with a CRC64 check. The encoder moves written forward from 0, so
// it ends as the stream's length; the null allocator means malloc and free.
inline std::string xz_stream(const std::string& data) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t written = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<uint8_t*>(out.data()), &written,
                                out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
    out.resize(written);
    return out;
}

// Tests fill this with designated initialisers, which must follow the order of declaration, so
// moving a field can break them. The crc, size and stored overrides are independent: replacing the
// stored bytes still records the checksum and size of data.
struct Member {
    // Written byte for byte, so backslashes, ".." and a trailing "/" for a folder reach the
    // archive unchanged.
    std::string name;
    std::string data;         // the uncompressed bytes
    std::uint16_t method = 0; // 0 stored, 8 deflate, 93 zstd, 95 xz, or any number (bytes stored)
    std::uint16_t flags = 0;  // bit 3 (data descriptor) also writes the descriptor
    std::optional<std::uint32_t> crc = std::nullopt;  // a checksum other than the data's
    std::optional<std::uint64_t> size = std::nullopt; // a recorded size other than the data's
    bool zip64 = false;                               // sizes and offset through the ZIP64 extra field
    std::optional<std::string> stored = std::nullopt; // bytes to store as they are, whatever the method
};

class ZipWriter {
  public:
    std::string prefix; // bytes before the archive, as in a self-extracting file

    void add(Member m) { m_members.push_back(std::move(m)); }

    // Makes one pass over the members, adding local headers and data to out and collecting the
    // central records in directory, which follows at the end. It changes no state, so it can be
    // called again or after further members are added.
    std::string finish(bool zip64_end = false) const {
        std::string out = prefix;
        std::string directory;
        for (const Member& m : m_members) {
            std::string packed = pack(m);
            std::uint32_t crc = m.crc.value_or(checksum(m.data));
            std::uint64_t size = m.size.value_or(m.data.size());
            // A position in out, prefix included. The recorded offsets subtract the prefix: with
            // 100 bytes in front, the first member is at 100 and recorded as 0.
            std::uint64_t offset = out.size();
            bool descriptor = (m.flags & 0x0008) != 0;
            // Local header.
            put32(out, 0x04034b50);
            // Version 4.5 of the format, the one that ZIP64 needs, is given for every member.
            put16(out, 45);
            put16(out, m.flags);
            put16(out, m.method);
            put32(out, 0);
            // With a descriptor, the local checksum and sizes are zero and the real values follow
            // the data. This takes precedence over zip64, whose 0xFFFFFFFF sends the reader to the
            // extra field.
            put32(out, descriptor ? 0 : crc);
            put32(out, descriptor ? 0 : m.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed.size()));
            put32(out, descriptor ? 0 : m.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
            put16(out, static_cast<std::uint16_t>(m.name.size()));
            // Two bytes of id, two of length and two 8-byte sizes: 20.
            put16(out, m.zip64 ? 20 : 0);
            out += m.name;
            if (m.zip64) {
                put16(out, 1);
                put16(out, 16);
                // The extra field holds the unpacked size first, the reverse of the header, where
                // the packed size comes first.
                put64(out, size);
                put64(out, packed.size());
            }
            out += packed;
            if (descriptor) {
                put32(out, 0x08074b50);
                put32(out, crc);
                put32(out, static_cast<std::uint32_t>(packed.size()));
                put32(out, static_cast<std::uint32_t>(size));
            }
            // Central directory record.
            put32(directory, 0x02014b50);
            put16(directory, 45);
            put16(directory, 45);
            put16(directory, m.flags);
            put16(directory, m.method);
            put32(directory, 0);
            // The central record carries the checksum and sizes even when the local header left
            // them zero for a descriptor.
            put32(directory, crc);
            put32(directory, m.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed.size()));
            put32(directory, m.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
            put16(directory, static_cast<std::uint16_t>(m.name.size()));
            // Here the extra field also holds the offset: 4 + 3 * 8 = 28.
            put16(directory, m.zip64 ? 28 : 0);
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put32(directory, 0);
            put32(directory, m.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset - prefix.size()));
            directory += m.name;
            if (m.zip64) {
                put16(directory, 1);
                put16(directory, 24);
                put64(directory, size);
                put64(directory, packed.size());
                put64(directory, offset - prefix.size());
            }
        }
        // Must be taken before the directory is appended, while out still ends where the directory
        // will start.
        std::uint64_t directory_offset = out.size() - prefix.size();
        out += directory;
        if (zip64_end) {
            std::uint64_t record_offset = out.size() - prefix.size();
            put32(out, 0x06064b50);
            // Length of the record after this field: two 2-byte, two 4-byte and four 8-byte values
            // make 44.
            put64(out, 44);
            put16(out, 45);
            put16(out, 45);
            put32(out, 0);
            put32(out, 0);
            put64(out, m_members.size());
            put64(out, m_members.size());
            put64(out, directory.size());
            put64(out, directory_offset);
            // The locator, which lets a reader going back from the end of the file find the ZIP64
            // record.
            put32(out, 0x07064b50);
            put32(out, 0);
            put64(out, record_offset);
            put32(out, 1);
        }
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        // The all-ones values tell the reader to take counts, size and offset from the ZIP64
        // record.
        put16(out, zip64_end ? 0xFFFF : static_cast<std::uint16_t>(m_members.size()));
        put16(out, zip64_end ? 0xFFFF : static_cast<std::uint16_t>(m_members.size()));
        put32(out, zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory.size()));
        put32(out, zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_offset));
        // No archive comment, so the end record is the last thing in the file.
        put16(out, 0);
        return out;
    }

  private:
    static std::uint32_t checksum(const std::string& data) {
        return static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    }
    static std::string pack(const Member& m) {
        // Tests whether a value is set, not whether it has bytes: an empty string stores nothing
        // at all.
        if (m.stored)
            return *m.stored;
        switch (m.method) {
        case 8:
            return deflate_raw(m.data);
        case 93:
            return zstd_frame(m.data);
        case 95:
            return xz_stream(m.data);
        // The bytes go in as they are while the headers still name the chosen method, so a test
        // can record an unsupported one.
        default:
            return m.data;
        }
    }
    // Zip numbers are little-endian: 0x1234 becomes 0x34, 0x12. The wider versions build on this
    // one, low half first.
    static void put16(std::string& out, std::uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    }
    static void put32(std::string& out, std::uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    }
    static void put64(std::string& out, std::uint64_t v) {
        put32(out, static_cast<std::uint32_t>(v));
        put32(out, static_cast<std::uint32_t>(v >> 32));
    }

    std::vector<Member> m_members;
};

} // namespace qv::test
