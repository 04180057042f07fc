// Checks and decoders for names and texts that come from outside: UTF-8, escapes, numbers.
#include "base/text.hpp"

#include <charconv>
#include <cstring>

namespace qv {

// Validates, repairs, decodes and encodes text byte by byte, with no state kept between calls.
// Validation rests on utf8_sequence_length, which needs `at` to lie inside the text; the repair,
// JSON and white space code ask it where each character ends. Hex output for JSON and percent
// escapes goes through append_hex, and hex_digit_value serves the way back. Encoders and decoders
// build new strings, while the trimming functions return views into the caller's text, which has
// to outlive them.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
    auto c = static_cast<unsigned char>(bytes[at]);
    // The lead byte's top bits give the length: 0xE2 >> 4 is 0xE, so 3. A continuation byte (0x80
    // to 0xBF) or one from 0xF8 up gives 0.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > bytes.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(bytes[at + k]) & 0xC0) != 0x80)
            return 0;
    if (length == 1)
        return 1;
    // Drops the length marker from the lead byte: for length 3 the mask is 0x0F, which leaves four
    // payload bits.
    unsigned cp = c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
    // Indexed by length, the smallest code point that needs that many bytes. C0 80 decodes to 0,
    // below 0x80, so it is refused as overlong.
    static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid = cp >= kMin[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    return valid ? length : 0;
}

std::string lossy_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            out += kReplacement;
            // Steps over one byte only, so a valid character right after a broken lead byte
            // survives: E2 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string decode_hex_escapes(std::string_view text, std::string_view introducer) {
    const std::size_t n = introducer.size();
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, n) == introducer && i + n + 1 < text.size() && hex_digit_value(text[i + n]) >= 0 &&
            hex_digit_value(text[i + n + 1]) >= 0) {
            bytes += static_cast<char>(hex_digit_value(text[i + n]) * 16 + hex_digit_value(text[i + n + 1]));
            // The loop's own ++i takes the last digit. Decoded bytes are not scanned again, so
            // "%2541" becomes "%41" and not "A".
            i += n + 1;
            continue;
        }
        bytes += text[i];
    }
    return bytes;
}

std::string percent_decode_bytes(std::string_view text) {
    return decode_hex_escapes(text, "%");
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first character that is no digit, so only the check
    // of `end` refuses "12a".
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A U+FFFD already in the input is copied unchanged and still compares equal; an invalid byte
// makes the copy differ at its position.
bool is_valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

bool is_plain_ascii(std::string_view bytes) {
    // NOTE: eight bytes at a time, as answers of tens of megabytes pass here: a byte past 0x7F has its
    // high bit set, and only a NUL (never a byte from 1 to 0x7F) sets it by taking 1 away.
    static constexpr std::uint64_t kOnes = 0x0101010101010101, kHighBits = 0x8080808080808080;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        // A borrow can reach a neighbouring byte only from a NUL, and a word with a NUL fails
        // anyway, so borrows cause no wrong refusal.
        if (((word - kOnes) | word) & kHighBits)
            return false;
    }
    for (; at < bytes.size(); ++at) {
        auto c = static_cast<unsigned char>(bytes[at]);
        if (c == 0 || c >= 0x80)
            return false;
    }
    return true;
}

std::string json_as_ascii(std::string_view json) {
    std::string out;
    out.reserve(json.size() + json.size() / 4);
    const auto put_unit = [&](unsigned unit) {
        const std::byte halves[] = {std::byte(unit >> 8), std::byte(unit & 0xFF)};
        out += "\\u";
        append_hex(out, halves);
    };
    std::size_t plain = 0; // start of the run of bytes kept as they are
    for (std::size_t at = 0; at < json.size();) {
        auto c = static_cast<unsigned char>(json[at]);
        if (c != 0 && c < 0x80) {
            ++at;
            continue;
        }
        out.append(json.substr(plain, at - plain));
        // NUL is valid one-byte UTF-8, so its length is forced to 0 here to send it to the
        // replacement branch.
        std::size_t length = c == 0 ? 0 : utf8_sequence_length(json, at);
        if (length == 0) {
            put_unit(0xFFFD);
            plain = ++at;
            continue;
        }
        // ASCII never gets here, so length is at least 2 and the mask removes only marker bits.
        unsigned cp = c & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(json[at + k]) & 0x3F);
        // A surrogate pair carries 20 bits, ten in each half: U+1F600 less 0x10000 is 0xF600,
        // which gives d83d and de00.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            put_unit(0xD800 + (cp >> 10));
            put_unit(0xDC00 + (cp & 0x3FF));
        } else {
            put_unit(cp);
        }
        at += length;
        plain = at;
    }
    // The loop copies a run only when it meets a byte to escape, so the last run is still due; it
    // may be empty.
    out.append(json.substr(plain));
    return out;
}

namespace {

bool is_white_space(unsigned c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// The length of the white space character that starts at `at`, or 0 when none does.
std::size_t white_space_at(std::string_view bytes, std::size_t at) {
    if (at >= bytes.size())
        return 0;
    std::size_t length = utf8_sequence_length(bytes, at);
    if (length == 0)
        return 0;
    auto c = static_cast<unsigned char>(bytes[at]);
    // One-byte characters skip the mask, which would be 0x3F and turn "I" (0x49) into a tab
    // (0x09).
    unsigned cp = length == 1 ? c : c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
    return is_white_space(cp) ? length : 0;
}

// The length of the white space character that ends the text, or 0 when none does.
std::size_t white_space_before_end(std::string_view bytes) {
    constexpr std::size_t kLongest = 3; // U+3000 and the others all fit in three bytes
    // A start inside a character meets a continuation byte and gives 0, so the search goes on to a
    // longer length. The match must also reach exactly to the end.
    for (std::size_t length = 1; length <= kLongest && length <= bytes.size(); ++length)
        if (white_space_at(bytes, bytes.size() - length) == length)
            return length;
    return 0;
}

} // namespace

std::string_view trim_white_space(std::string_view text) {
    while (auto length = white_space_at(text, 0))
        text.remove_prefix(length);
    while (auto length = white_space_before_end(text))
        text.remove_suffix(length);
    return text;
}

std::string_view without_leading_slashes(std::string_view text) {
    auto start = text.find_first_not_of('/');
    // All slashes, or an empty text, give npos, and substr would throw on that as a start.
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view without_trailing_slashes(std::string_view text) {
    auto end = text.find_last_not_of('/');
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

void append_hex(std::string& out, std::span<const std::byte> bytes, HexCase letters) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::byte b : bytes) {
        auto value = std::to_integer<unsigned>(b);
        // High half first: 0x2F gives "2" and then "f" or "F". Text already in `out` stays in
        // front.
        out += digits[value >> 4];
        out += digits[value & 15];
    }
}

std::string hex_encode(std::span<const std::byte> bytes, HexCase letters) {
    std::string out;
    out.reserve(bytes.size() * 2);
    append_hex(out, bytes, letters);
    return out;
}

std::string percent_encode(std::string_view text, std::string_view kept) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain ranges keep the test free of the locale, and bytes past 0x7F match none of them,
        // so "é" in UTF-8 becomes "%C3%A9".
        bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || kept.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        out += '%';
        append_hex(out, std::as_bytes(std::span(&c, 1)), HexCase::Upper);
    }
    return out;
}

} // namespace qv
