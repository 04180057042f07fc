// The library decoders: zlib (deflate), libbz2, liblzma (LZMA with the zip properties header, XZ),
// libzstd, and libarchive for PPMd, which has no library of its own.
#include "archive/decoders.hpp"

#include "archive/errors.hpp"

#include <archive.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace qv::archive::detail {

// Turns the compressed bytes of one zip member into plain bytes. `make_decoder` picks a decoder by
// the entry's method and runs its start step, so the caller gets a decoder ready to read or an
// error. Bytes come from the source through `CompressedInput` in pieces of at most 64 KiB, and
// `Feed` keeps the unread rest of a piece between calls; the PPMd decoder instead lets libarchive
// pull the pieces through a callback. A read returns as soon as it has some output, so a short
// count is normal and zero marks the member's end.
static constexpr std::size_t kPiece = 64 * 1024;
static constexpr std::size_t kLzmaPropertiesSize = 5; // lc/lp/pb in one byte, then the dictionary size

Error corrupt(std::string_view what) {
    return invalid(what);
}
Error truncated() {
    return invalid("Compressed data ends too early");
}

// Nothing is read yet. The offset is where the member's compressed bytes start in the source, and
// the length bounds all later reads, so no piece runs on into what follows the member.
CompressedInput::CompressedInput(std::shared_ptr<const Source> source, std::uint64_t offset,
                                 std::uint64_t length)
    : m_source(std::move(source)), m_offset(offset), m_remaining(length) {}

// Gives the next piece, or an empty span once the range is used up. The span points into
// `m_buffer` and holds only until the next call. With full reads, 150,000 bytes come as 65,536,
// 65,536 and 18,928 bytes, then an empty span.
Result<std::span<const std::byte>> CompressedInput::next() {
    if (m_remaining == 0)
        return std::span<const std::byte>();
    if (m_buffer.empty())
        m_buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, m_remaining)));
    // The buffer keeps its first size, so the last request is cut to what remains. A read may also
    // give less than asked for; offset and remainder move by the bytes received, and the next call
    // goes on from there.
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size(), m_remaining));
    auto n = TRY(m_source->read_at(m_offset, std::span(m_buffer).first(wanted)));
    if (n == 0)
        return fail(truncated()); // the file shrank since it was opened
    m_offset += n;
    m_remaining -= n;
    return std::span<const std::byte>(m_buffer).first(n);
}

bool is_known_method(std::uint16_t method) {
    // Without a default branch, a number that matches no case leaves the switch and is answered
    // false. Keep this list in step with the cases of `make_decoder`, or a method accepted here is
    // refused there.
    switch (static_cast<Method>(method)) {
    case Method::Stored:
    case Method::Deflate:
    case Method::Deflate64:
    case Method::Bzip2:
    case Method::Lzma:
    case Method::ZstdOld:
    case Method::Zstd:
    case Method::Xz:
    case Method::Ppmd:
        return true;
    }
    return false;
}

namespace {

// The input side every streaming decoder shares: the current piece, refilled when used up.
class Feed {
  public:
    explicit Feed(CompressedInput input) : m_input(std::move(input)) {}

    // Makes a new piece current when the last one is used up; false once the input has ended.
    Result<bool> ensure() {
        // Unread bytes must be used first: the next piece is read into the same buffer and would
        // overwrite them.
        if (m_at < m_piece.size())
            return true;
        if (m_ended)
            return false;
        m_piece = TRY(m_input.next());
        m_at = 0;
        // An empty piece is the input's end mark. It is remembered, so later calls answer false
        // without asking the input again.
        m_ended = m_piece.empty();
        return !m_ended;
    }
    // Valid until `ensure` fetches another piece.
    const std::byte* data() const { return m_piece.data() + m_at; }
    std::size_t available() const { return m_piece.size() - m_at; }
    void consume(std::size_t n) { m_at += n; }
    // Using up the last real piece is not enough: this turns true only after a further `ensure`
    // has met the empty piece. The decoders therefore call `ensure` first and test for the end
    // afterwards.
    bool ended() const { return m_ended && m_at == m_piece.size(); }

    // Exactly `n` bytes, across pieces if needed.
    Result<std::vector<std::byte>> take(std::size_t n) {
        std::vector<std::byte> bytes;
        // With 3 bytes left in the piece and 4 wanted, the first turn copies 3, the second fetches
        // a new piece and copies 1. The bytes are copied because that fetch overwrites the old
        // piece.
        while (bytes.size() < n) {
            if (!TRY(ensure()))
                return fail(truncated());
            std::size_t count = std::min(n - bytes.size(), available());
            bytes.insert(bytes.end(), data(), data() + count);
            consume(count);
        }
        return bytes;
    }

  private:
    CompressedInput m_input;
    std::span<const std::byte> m_piece;
    std::size_t m_at = 0;
    bool m_ended = false;
};

// zlib counts in unsigned int.
unsigned clamp_uint(std::size_t n) {
    // A longer buffer is offered only in part; the unread rest stays in the feed for the next
    // turn.
    return static_cast<unsigned>(std::min<std::size_t>(n, UINT_MAX));
}

class StoredDecoder final : public Decoder {
  public:
    explicit StoredDecoder(CompressedInput input) : m_feed(std::move(input)) {}

    Result<std::size_t> read(std::span<std::byte> out) override {
        if (!TRY(m_feed.ensure()))
            return std::size_t{0};
        // Copies from one piece at most, so a large output buffer is filled over several calls.
        std::size_t count = std::min(out.size(), m_feed.available());
        std::memcpy(out.data(), m_feed.data(), count);
        m_feed.consume(count);
        return count;
    }

  private:
    Feed m_feed;
};

class InflateDecoder final : public Decoder {
  public:
    explicit InflateDecoder(CompressedInput input) : m_feed(std::move(input)) {}
    ~InflateDecoder() override {
        if (m_ready)
            ::inflateEnd(&m_z);
    }

    Result<void> start() {
        // Negative window bits: raw deflate data, without the zlib wrapper.
        if (::inflateInit2(&m_z, -MAX_WBITS) != Z_OK)
            return fail(corrupt("Could not start the deflate decoder"));
        // Set only after a successful start, so the destructor never ends a stream that was not
        // set up.
        m_ready = true;
        return {};
    }

    Result<std::size_t> read(std::span<std::byte> out) override {
        std::size_t produced = 0;
        // zlib can take input without giving output, for example while it reads a block's code
        // tables. The loop goes on until there is output, because returning zero would tell the
        // caller that the member has ended.
        while (produced == 0 && !m_ended) {
            // The answer is ignored on purpose: even with no input left, zlib may still hold
            // output from earlier bytes, so it is called once more with an empty input.
            TRY(m_feed.ensure());
            m_z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(m_feed.data()));
            m_z.avail_in = clamp_uint(m_feed.available());
            m_z.next_out = reinterpret_cast<Bytef*>(out.data());
            m_z.avail_out = clamp_uint(out.size());
            unsigned in_before = m_z.avail_in;
            int rc = ::inflate(&m_z, Z_NO_FLUSH);
            m_feed.consume(in_before - m_z.avail_in);
            // Both sides use the clamped size. For a 5 GiB buffer zlib is told 4,294,967,295
            // bytes, and subtracting from the full size would count bytes never written.
            produced = clamp_uint(out.size()) - m_z.avail_out;
            // `Z_BUF_ERROR` only means that no progress was possible. It is an error when the
            // input has ended and nothing came out; otherwise the next turn brings more input. Any
            // other code apart from `Z_OK` means bad data.
            if (rc == Z_STREAM_END)
                m_ended = true;
            else if (rc == Z_BUF_ERROR && produced == 0 && m_feed.ended())
                return fail(truncated());
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                return fail(corrupt(message(m_z.msg)));
        }
        return produced;
    }

  private:
    static std::string message(const char* detail) {
        // zlib may leave its message null, and a string must not be built from a null pointer.
        if (!detail)
            return "Invalid deflate data";
        return std::string("Invalid deflate data (") + detail + ")";
    }

    Feed m_feed;
    z_stream m_z{};
    bool m_ready = false;
    bool m_ended = false;
};

class Bzip2Decoder final : public Decoder {
  public:
    explicit Bzip2Decoder(CompressedInput input) : m_feed(std::move(input)) {}
    ~Bzip2Decoder() override {
        if (m_ready)
            ::BZ2_bzDecompressEnd(&m_s);
    }

    Result<void> start() {
        // The two zeros ask for no diagnostic output and for the faster algorithm rather than the
        // one that saves memory.
        if (::BZ2_bzDecompressInit(&m_s, 0, 0) != BZ_OK)
            return fail(corrupt("Could not start the bzip2 decoder"));
        m_ready = true;
        return {};
    }

    Result<std::size_t> read(std::span<std::byte> out) override {
        std::size_t produced = 0;
        while (produced == 0 && !m_ended) {
            TRY(m_feed.ensure());
            m_s.next_in = reinterpret_cast<char*>(const_cast<std::byte*>(m_feed.data()));
            m_s.avail_in = clamp_uint(m_feed.available());
            m_s.next_out = reinterpret_cast<char*>(out.data());
            m_s.avail_out = clamp_uint(out.size());
            unsigned in_before = m_s.avail_in;
            int rc = ::BZ2_bzDecompress(&m_s);
            m_feed.consume(in_before - m_s.avail_in);
            produced = clamp_uint(out.size()) - m_s.avail_out;
            // Unlike zlib, libbz2 answers `BZ_OK` even when it could do nothing. Early end is
            // therefore recognised by its signs: no output, no input taken and the feed at its
            // end. Without that test the loop would never finish on a cut-off member.
            if (rc == BZ_STREAM_END)
                m_ended = true;
            else if (rc != BZ_OK)
                return fail(corrupt("Invalid bzip2 data"));
            else if (produced == 0 && in_before == m_s.avail_in && m_feed.ended())
                return fail(truncated());
        }
        return produced;
    }

  private:
    Feed m_feed;
    bz_stream m_s{};
    bool m_ready = false;
    bool m_ended = false;
};

// LZMA (after the zip properties header) and XZ: the same stream loop, different starts.
class LzmaDecoder final : public Decoder {
  public:
    explicit LzmaDecoder(CompressedInput input) : m_feed(std::move(input)) {}
    // Needs no ready flag: `lzma_end` accepts a stream that holds only its initial value, as after
    // a failed start.
    ~LzmaDecoder() override { ::lzma_end(&m_s); }

    // Zip's LZMA: version (2 bytes), properties size (2 bytes), the properties, then raw LZMA1 data,
    // which may or may not end with an end marker.
    Result<void> start_lzma(std::uint64_t size) {
        auto head = TRY(m_feed.take(4));
        // Little-endian, with the version in the first two bytes skipped: bytes 5 and 0 give 5 + 0
        // * 256 = 5, the one size accepted.
        std::size_t props_size = std::to_integer<std::size_t>(head[2]) | std::to_integer<std::size_t>(head[3])
                                                                             << 8;
        if (props_size != kLzmaPropertiesSize)
            return fail(unsupported("Unsupported LZMA properties"));
        auto props = TRY(m_feed.take(props_size));
        // The second entry ends the filter list. The extended LZMA1 filter is used because it can
        // be told the uncompressed size, which raw data does not carry.
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (::lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(props.data()),
                                     props.size()) != LZMA_OK)
            return fail(corrupt("Invalid LZMA properties"));
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        // NOTE: no match reaches further back than what was written, and more than `size` bytes is an
        // error anyway, so a dictionary beyond the recorded size is never allocated.
        if (std::min<std::uint64_t>(size, options->dict_size) > kDecoderMemoryCap) {
            // liblzma allocated the options with malloc, as it was given no allocator, so they
            // belong to this function and are freed on both ways out.
            std::free(options);
            return fail(needs_too_much_memory());
        }
        // A 10,000-byte member that asks for a 64 MiB dictionary gets one of 10,000 bytes. A
        // 100-byte member gets the library's minimum of 4,096, since a smaller value would be
        // rejected.
        options->dict_size = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(std::min<std::uint64_t>(size, options->dict_size), LZMA_DICT_SIZE_MIN));
        // With the size set and the end marker allowed, both kinds of member decode: one that
        // simply stops at `size` and one that closes with a marker.
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma_set_ext_size(*options, size);
        lzma_ret rc = ::lzma_raw_decoder(&m_s, filters);
        std::free(options);
        if (rc != LZMA_OK)
            return fail(corrupt("Could not start the LZMA decoder"));
        return {};
    }

    Result<void> start_xz() {
        // The flag lets several XZ streams follow one another in a member. The library then cannot
        // know which is the last until it is told that the input has ended, which `read` does with
        // `LZMA_FINISH`.
        if (::lzma_stream_decoder(&m_s, kDecoderMemoryCap, LZMA_CONCATENATED) != LZMA_OK)
            return fail(corrupt("Could not start the XZ decoder"));
        return {};
    }

    Result<std::size_t> read(std::span<std::byte> out) override {
        std::size_t produced = 0;
        while (produced == 0 && !m_ended) {
            TRY(m_feed.ensure());
            m_s.next_in = reinterpret_cast<const uint8_t*>(m_feed.data());
            m_s.avail_in = m_feed.available();
            m_s.next_out = reinterpret_cast<uint8_t*>(out.data());
            m_s.avail_out = out.size();
            std::size_t in_before = m_s.avail_in;
            // `LZMA_FINISH` is passed only after the empty piece has been seen, when no more input
            // can come. Passing it earlier would promise the library that the current piece is the
            // last.
            lzma_ret rc = ::lzma_code(&m_s, m_feed.ended() ? LZMA_FINISH : LZMA_RUN);
            m_feed.consume(in_before - m_s.avail_in);
            produced = out.size() - m_s.avail_out;
            // `LZMA_BUF_ERROR` comes when repeated calls make no progress; here that means the
            // data stopped early. Memory errors are kept apart from bad data, as the XZ decoder
            // learns what it needs only while it reads the headers.
            if (rc == LZMA_STREAM_END)
                m_ended = true;
            else if (rc == LZMA_BUF_ERROR)
                return fail(truncated());
            else if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR)
                return fail(needs_too_much_memory());
            else if (rc != LZMA_OK)
                return fail(corrupt("Invalid LZMA data"));
        }
        return produced;
    }

  private:
    Feed m_feed;
    lzma_stream m_s = LZMA_STREAM_INIT;
    bool m_ended = false;
};

class ZstdDecoder final : public Decoder {
  public:
    explicit ZstdDecoder(CompressedInput input) : m_feed(std::move(input)), m_d(::ZSTD_createDStream()) {}
    // A null stream may be freed, so a failed creation needs no test here; `start` reports it.
    ~ZstdDecoder() override { ::ZSTD_freeDStream(m_d); }

    Result<void> start() {
        if (!m_d)
            return fail(corrupt("Could not start the Zstandard decoder"));
        // The limit is a power of two: 128 MiB is 2^27, its bit width is 28, and 28 - 1 gives 27.
        // A frame that needs a larger window is refused while decoding.
        if (::ZSTD_isError(::ZSTD_DCtx_setParameter(m_d, ZSTD_d_windowLogMax, kWindowLogMax)))
            return fail(corrupt("Could not start the Zstandard decoder"));
        return {};
    }

    // A member may hold several frames; it ends when the input ends right after a complete frame.
    Result<std::size_t> read(std::span<std::byte> out) override {
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        while (o.pos == 0) {
            TRY(m_feed.ensure());
            // Both conditions are needed. The end of a frame alone may be followed by another
            // frame, and the end of the input inside a frame is an early end. The flag starts
            // false, so an empty member also counts as cut off.
            if (m_feed.ended() && m_frame_done)
                return std::size_t{0};
            ZSTD_inBuffer in{m_feed.data(), m_feed.available(), 0};
            std::size_t rc = ::ZSTD_decompressStream(m_d, &o, &in);
            m_feed.consume(in.pos);
            if (::ZSTD_isError(rc) && ::ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge)
                return fail(needs_too_much_memory());
            if (::ZSTD_isError(rc))
                return fail(corrupt(std::string("Invalid Zstandard data (") + ::ZSTD_getErrorName(rc) + ")"));
            // Zero means that a frame is complete and all its output has been handed over. The
            // first bytes of another frame turn the flag false again.
            m_frame_done = rc == 0;
            if (o.pos == 0 && in.pos == 0 && m_feed.ended() && !m_frame_done)
                return fail(truncated());
        }
        return o.pos;
    }

  private:
    // The largest window within the cap: 128 MiB.
    static constexpr int kWindowLogMax = std::bit_width(kDecoderMemoryCap) - 1;

    Feed m_feed;
    ZSTD_DStream* m_d;
    bool m_frame_done = false;
};

// PPMd through libarchive: it is handed a one-member zip made of a local header written here (with the
// sizes from the central directory) and the member's compressed bytes.
class PpmdDecoder final : public Decoder {
  public:
    explicit PpmdDecoder(CompressedInput input) : m_input(std::move(input)), m_a(::archive_read_new()) {}
    ~PpmdDecoder() override {
        if (m_a)
            ::archive_read_free(m_a);
    }

    Result<void> start(const ZipEntry& entry) {
        if (!m_a)
            return fail(corrupt("Could not start the PPMd decoder"));
        // The streaming zip reader works from the local header alone and needs neither a central
        // directory nor seeking, so one header followed by the data is enough for it.
        m_header = local_header(entry);
        // The member's first two bytes give the model's size: ((bits 4-11) + 1) MB.
        m_first = TRY(m_input.next());
        if (m_first.size() >= 2) {
            // Bytes F5 and 00 give 0x00F5; shifted right by 4 that is 15, so the model takes 16
            // MB. The test comes before the library opens the data, so an oversized model is never
            // allocated.
            auto props = std::to_integer<std::uint32_t>(m_first[0]) | std::to_integer<std::uint32_t>(m_first[1]) << 8;
            if (static_cast<std::uint64_t>(((props >> 4) & 0xFF) + 1) << 20 > kDecoderMemoryCap)
                return fail(needs_too_much_memory());
        }
        ::archive_read_support_format_zip_streamable(m_a);
        // The library keeps `this` for its callback, so the decoder must stay at one address while
        // the archive is open.
        if (::archive_read_open(m_a, this, nullptr, &PpmdDecoder::feed, nullptr) != ARCHIVE_OK)
            return fail(library_error());
        archive_entry* ignored = nullptr;
        // Moves to the single member; its data can be read only after this call. The entry itself
        // is not needed, as its details came from the central directory.
        if (::archive_read_next_header(m_a, &ignored) != ARCHIVE_OK)
            return fail(library_error());
        return {};
    }

    Result<std::size_t> read(std::span<std::byte> out) override {
        la_ssize_t n = ::archive_read_data(m_a, out.data(), out.size());
        if (n < 0)
            return fail(library_error());
        return static_cast<std::size_t>(n);
    }

  private:
    // Called by libarchive whenever it wants more bytes. The order is fixed: header, the piece
    // read ahead, then the remaining pieces; a size of zero tells the library that the input has
    // ended. The bytes stay in storage this object owns, and they hold until the next call.
    static la_ssize_t feed(struct archive* a, void* self_ptr, const void** buffer) {
        auto* self = static_cast<PpmdDecoder*>(self_ptr);
        if (!self->m_header_sent) {
            self->m_header_sent = true;
            *buffer = self->m_header.data();
            return static_cast<la_ssize_t>(self->m_header.size());
        }
        if (!self->m_first.empty()) {
            // Emptying the span marks the piece as handed over. Its bytes stay in the input's
            // buffer until the following call reads again.
            auto first = std::exchange(self->m_first, {});
            *buffer = first.data();
            return static_cast<la_ssize_t>(first.size());
        }
        auto piece = self->m_input.next();
        if (!piece) {
            // Kept because the library passes on only a text; `library_error` can then return the
            // original read error.
            self->m_input_error = piece.error();
            ::archive_set_error(a, EIO, "%s", piece.error().message().c_str());
            return -1;
        }
        *buffer = piece->data();
        return static_cast<la_ssize_t>(piece->size());
    }

    Error library_error() const {
        // A failed read comes first, so it is not reported as invalid PPMd data.
        if (m_input_error)
            return *m_input_error;
        const char* text = ::archive_error_string(m_a);
        return corrupt(std::string("Invalid PPMd data") + (text ? std::string(" (") + text + ")" : ""));
    }

    static void put16(std::vector<std::byte>& out, std::uint32_t v) {
        out.push_back(static_cast<std::byte>(v & 0xFF));
        out.push_back(static_cast<std::byte>((v >> 8) & 0xFF));
    }
    static void put32(std::vector<std::byte>& out, std::uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    }
    static void put64(std::vector<std::byte>& out, std::uint64_t v) {
        put32(out, static_cast<std::uint32_t>(v));
        put32(out, static_cast<std::uint32_t>(v >> 32));
    }

    static std::vector<std::byte> local_header(const ZipEntry& entry) {
        // The value 0xFFFFFFFF in a 32-bit field means "see the extra field", so a size of exactly
        // that value needs the long form too. One large size is enough to move both.
        bool zip64 = entry.size >= 0xFFFFFFFF || entry.compressed_size >= 0xFFFFFFFF;
        std::vector<std::byte> h;
        put32(h, 0x04034b50);
        put16(h, 63); // version needed
        put16(h, 0);  // flags: sizes are in this header
        put16(h, static_cast<std::uint32_t>(Method::Ppmd));
        put32(h, 0); // time and date
        put32(h, entry.crc);
        put32(h, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(entry.compressed_size));
        put32(h, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(entry.size));
        put16(h, 1);              // name length
        put16(h, zip64 ? 20 : 0); // extra length
        h.push_back(std::byte{'m'});
        if (zip64) {
            // The extra field takes 20 bytes: 2 for its id, 2 for its length and 16 for the two
            // sizes. The uncompressed size must come first, the reverse of the order in the fixed
            // part above.
            put16(h, 0x0001);
            put16(h, 16);
            put64(h, entry.size);
            put64(h, entry.compressed_size);
        }
        return h;
    }

    CompressedInput m_input;
    struct archive* m_a;
    std::vector<std::byte> m_header;
    bool m_header_sent = false;
    // The piece read ahead for the model's size, handed to the library before any other.
    std::span<const std::byte> m_first;
    std::optional<Error> m_input_error;
};

template <class D, class... A>
Result<std::unique_ptr<Decoder>> started(CompressedInput input, Result<void> (D::*start)(A...), A... args) {
    // The decoder is placed on the heap before it starts because zlib, libbz2 and libarchive keep
    // pointers to it or to its stream. If the start fails, the decoder is destroyed on return and
    // releases what it had acquired.
    auto decoder = std::make_unique<D>(std::move(input));
    TRY(((*decoder).*start)(args...));
    return std::unique_ptr<Decoder>(std::move(decoder));
}

} // namespace

Result<std::unique_ptr<Decoder>> make_decoder(const ZipEntry& entry, CompressedInput input) {
    switch (static_cast<Method>(entry.method)) {
    case Method::Stored:
        // A stored member is copied unchanged, so its output is as long as its input; differing
        // sizes cannot both be true.
        if (entry.compressed_size != entry.size)
            return fail(corrupt("A stored member's two sizes differ"));
        return std::unique_ptr<Decoder>(std::make_unique<StoredDecoder>(std::move(input)));
    case Method::Deflate:
        return started(std::move(input), &InflateDecoder::start);
    case Method::Deflate64:
        return make_deflate64_decoder(std::move(input));
    case Method::Bzip2:
        return started(std::move(input), &Bzip2Decoder::start);
    case Method::Lzma:
        return started<LzmaDecoder, std::uint64_t>(std::move(input), &LzmaDecoder::start_lzma, entry.size);
    case Method::Xz:
        return started(std::move(input), &LzmaDecoder::start_xz);
    case Method::ZstdOld:
    case Method::Zstd:
        return started(std::move(input), &ZstdDecoder::start);
    case Method::Ppmd:
        // The argument type is spelled out because deduction would find a plain `ZipEntry` from
        // the argument but a reference from `start`, and the two would conflict. It also avoids a
        // copy of the entry.
        return started<PpmdDecoder, const ZipEntry&>(std::move(input), &PpmdDecoder::start, entry);
    }
    return fail(method_not_supported(entry.method));
}

} // namespace qv::archive::detail
