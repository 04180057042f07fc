// Deflate64 ("enhanced deflate"): deflate with a 64 KiB window, length code 285 carrying 16 extra bits,
// and distance codes 30 and 31. No Debian library decodes it, so it is decoded here.
#include "archive/decoders.hpp"

#include "archive/errors.hpp"

#include <array>
#include <cstdint>

namespace qv::archive::detail {

namespace {

// Turns a Deflate64 bit stream into bytes on demand, pausing when the caller's buffer is full and
// resuming at the same point. A state machine goes from a block header to stored bytes or Huffman
// symbols, then to the next header or the end. Header, table and symbol readers share one bit
// buffer, so their calls must follow the stream's field order. Output also goes into a circular
// window, from which later matches are copied.
constexpr int kMaxBits = 15;
constexpr std::size_t kLiteralCodes = 288;
constexpr std::size_t kDistanceCodes = 32;
constexpr std::size_t kWindow = 65536;

// Indexed by length symbol minus 257, together with kLengthExtra: symbol 265 has index 8, base 11
// and one extra bit, so it means 11 or 12. The last base is 3 again because its 16 extra bits span
// 3 to 65538.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Symbol 31 reaches at most 49153 + 16383 = 65536, exactly the window size, so no distance can ask
// for a byte already overwritten.
constexpr std::uint32_t kDistanceBase[32] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

Error bad(std::string_view what) {
    return corrupt("Invalid Deflate64 data: " + std::string(what));
}

// A canonical Huffman code as counts per length and symbols in code order.
struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    // Sorted by code length, then by symbol value: lengths {2, 1, 2} give {1, 0, 2}, and symbols
    // 0, 1 and 2 get the codes 10, 0 and 11.
    std::array<std::uint16_t, kLiteralCodes> symbol{};

    // Over-subscribed codes are refused; incomplete ones are allowed and fail only when an unused code
    // is met.
    Result<void> build(const std::uint8_t* lengths, std::size_t n) {
        count.fill(0);
        for (std::size_t s = 0; s < n; ++s)
            ++count[lengths[s]];
        // The number of codes still free, doubled with each added bit. Three codes of length 1
        // leave 2 - 3 = -1, which no prefix code can have.
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - count[len];
            if (left < 0)
                return fail(bad("over-subscribed code"));
        }
        // Where the symbols of each length start. offset[1] stays 0, so symbols of length 0, which
        // are unused, take no place.
        std::array<std::uint16_t, kMaxBits + 2> offset{};
        for (int len = 1; len <= kMaxBits; ++len)
            offset[len + 1] = offset[len] + count[len];
        for (std::size_t s = 0; s < n; ++s)
            if (lengths[s] != 0)
                symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
        return {};
    }
};

class Deflate64Decoder final : public Decoder {
  public:
    explicit Deflate64Decoder(CompressedInput input) : m_input(std::move(input)), m_window(kWindow) {}

    Result<std::size_t> read(std::span<std::byte> out) override {
        std::size_t produced = 0;
        while (produced < out.size()) {
            // A match can be longer than the room left in `out`; its remainder goes out first, on
            // the next call too, before another symbol is read.
            if (m_match_left > 0) {
                produced += copy_match(out.subspan(produced));
                continue;
            }
            switch (m_state) {
            case State::Header:
                TRY(read_block_header());
                break;
            case State::Stored:
                // A stored block may have length 0. It yields nothing, and the loop goes on to the
                // next state instead of returning 0 early.
                if (m_stored_left == 0) {
                    m_state = m_last ? State::Done : State::Header;
                    break;
                }
                emit(out, produced, static_cast<std::uint8_t>(TRY(bits(8))));
                --m_stored_left;
                break;
            case State::Codes:
                TRY(decode_symbol(out, produced));
                break;
            case State::Done:
                return produced;
            }
        }
        return produced;
    }

  private:
    enum class State { Header, Stored, Codes, Done };

    // New bytes enter above the bits already held, and values leave from the low end: with 0x0D
    // buffered, bits(3) gives 5 and leaves five bits worth 1. Asking for 0 bits reads no input,
    // which symbols without extra bits rely on.
    Result<std::uint32_t> bits(int n) {
        while (m_bit_count < n) {
            if (m_at == m_piece.size()) {
                m_piece = TRY(m_input.next());
                m_at = 0;
                if (m_piece.empty())
                    return fail(truncated());
            }
            m_bit_buffer |= std::to_integer<std::uint64_t>(m_piece[m_at++]) << m_bit_count;
            m_bit_count += 8;
        }
        auto value = static_cast<std::uint32_t>(m_bit_buffer & ((std::uint64_t{1} << n) - 1));
        m_bit_buffer >>= n;
        m_bit_count -= n;
        return value;
    }

    // Huffman codes arrive high bit first, so they are built one bit at a time. `first` is the
    // lowest code of the current length and `index` the place of its symbol. With lengths {2, 1,
    // 2}, the bits 1, 1 miss at length 1, setting `index` to 1 and `first` to 2; then code 3 picks
    // symbol[1 + 1], which is 2.
    Result<std::uint16_t> decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>(TRY(bits(1)));
            int count = h.count[len];
            if (code - count < first)
                return h.symbol[index + (code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return fail(bad("unused code"));
    }

    // The caller must have checked that `out` has room. Stored bytes pass through here as well, so
    // later matches can reach back to them.
    void emit(std::span<std::byte> out, std::size_t& produced, std::uint8_t byte) {
        out[produced++] = static_cast<std::byte>(byte);
        m_window[m_total % kWindow] = byte;
        ++m_total;
    }

    std::size_t copy_match(std::span<std::byte> out) {
        std::size_t n = 0;
        while (n < out.size() && m_match_left > 0) {
            // Read before emit writes, since at distance 65536 both use the same slot. Going byte
            // by byte lets a match overlap its own output: distance 1 and length 4 after "a" give
            // "aaaa".
            std::uint8_t byte = m_window[(m_total - m_match_distance) % kWindow];
            emit(out, n, byte);
            --m_match_left;
        }
        return n;
    }

    Result<void> read_block_header() {
        if (m_last) {
            m_state = State::Done;
            return {};
        }
        // Kept until the block ends, where it decides between Done and another header.
        m_last = TRY(bits(1)) == 1;
        switch (TRY(bits(2))) {
        case 0:
            return start_stored();
        case 1:
            start_fixed();
            return {};
        case 2:
            return start_dynamic();
        default:
            return fail(bad("invalid block type"));
        }
    }

    Result<void> start_stored() {
        // The shift must come before the count changes, as both need the same remainder.
        m_bit_buffer >>= m_bit_count % 8; // to the next byte boundary
        m_bit_count -= m_bit_count % 8;
        std::uint32_t length = TRY(bits(16));
        std::uint32_t complement = TRY(bits(16));
        if ((length ^ 0xFFFF) != complement)
            return fail(bad("stored block length does not match its complement"));
        m_stored_left = length;
        m_state = State::Stored;
        return {};
    }

    // These lengths fill the code space exactly, so build cannot fail here. Symbols 286 and 287
    // get codes too, but decode_symbol refuses them.
    void start_fixed() {
        std::array<std::uint8_t, kLiteralCodes> lengths{};
        for (std::size_t s = 0; s < kLiteralCodes; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        (void)m_literals.build(lengths.data(), kLiteralCodes);
        std::array<std::uint8_t, kDistanceCodes> distances{};
        distances.fill(5);
        (void)m_distances.build(distances.data(), kDistanceCodes);
        m_state = State::Codes;
    }

    Result<void> start_dynamic() {
        std::size_t literal_count = TRY(bits(5)) + 257;
        std::size_t distance_count = TRY(bits(5)) + 1;
        std::size_t code_length_count = TRY(bits(4)) + 4;
        std::array<std::uint8_t, 19> code_lengths{};
        for (std::size_t i = 0; i < code_length_count; ++i)
            code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(TRY(bits(3)));
        Huffman code_length_code;
        TRY(code_length_code.build(code_lengths.data(), code_lengths.size()));

        // Literal and distance lengths form one list, so a repeat may run from the first part into
        // the second.
        std::array<std::uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
        std::size_t total = literal_count + distance_count;
        std::size_t at = 0;
        while (at < total) {
            std::uint16_t symbol = TRY(decode(code_length_code));
            if (symbol < 16) {
                lengths[at++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            std::size_t repeat = 0;
            if (symbol == 16) {
                if (at == 0)
                    return fail(bad("repeat with no previous length"));
                value = lengths[at - 1];
                repeat = 3 + TRY(bits(2));
            } else if (symbol == 17) {
                repeat = 3 + TRY(bits(3));
            } else {
                // Symbol 18 stands for 11 to 138 zeros, the upper end being 11 + 127.
                repeat = 11 + TRY(bits(7));
            }
            if (at + repeat > total)
                return fail(bad("too many code lengths"));
            for (std::size_t i = 0; i < repeat; ++i)
                lengths[at++] = value;
        }
        // literal_count is at least 257, so this entry belongs to the literal part. Without a code
        // for 256 the block could never end.
        if (lengths[256] == 0)
            return fail(bad("no end-of-block code"));
        TRY(m_literals.build(lengths.data(), literal_count));
        TRY(m_distances.build(lengths.data() + literal_count, distance_count));
        m_state = State::Codes;
        return {};
    }

    Result<void> decode_symbol(std::span<std::byte> out, std::size_t& produced) {
        std::uint16_t symbol = TRY(decode(m_literals));
        if (symbol < 256) {
            emit(out, produced, static_cast<std::uint8_t>(symbol));
            return {};
        }
        if (symbol == 256) {
            m_state = m_last ? State::Done : State::Header;
            return {};
        }
        std::size_t index = symbol - 257;
        if (index >= 29)
            return fail(bad("invalid length code"));
        // The length's extra bits come before the distance symbol in the stream, so this order is
        // fixed.
        std::uint32_t length = kLengthBase[index] + TRY(bits(kLengthExtra[index]));
        std::uint16_t distance_symbol = TRY(decode(m_distances));
        if (distance_symbol >= kDistanceCodes)
            return fail(bad("invalid distance code"));
        std::uint32_t distance = kDistanceBase[distance_symbol] + TRY(bits(kDistanceExtra[distance_symbol]));
        // Refuses a reach before the first output byte, and keeps the subtraction in copy_match
        // from wrapping.
        if (distance > m_total)
            return fail(bad("distance too far back"));
        // Only records the match; read does the copying on its next turn.
        m_match_left = length;
        m_match_distance = distance;
        return {};
    }

    CompressedInput m_input;
    std::span<const std::byte> m_piece;
    // Next unread byte of m_piece, which is used up before m_input is asked for another.
    std::size_t m_at = 0;
    std::uint64_t m_bit_buffer = 0;
    int m_bit_count = 0;

    std::vector<std::uint8_t> m_window;
    std::uint64_t m_total = 0;
    State m_state = State::Header;
    bool m_last = false;
    std::uint32_t m_stored_left = 0;
    std::uint32_t m_match_left = 0;
    std::uint32_t m_match_distance = 0;
    Huffman m_literals;
    Huffman m_distances;
};

} // namespace

std::unique_ptr<Decoder> make_deflate64_decoder(CompressedInput input) {
    return std::make_unique<Deflate64Decoder>(std::move(input));
}

} // namespace qv::archive::detail
