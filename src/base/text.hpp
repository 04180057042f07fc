// Checks and decoders for names and texts that come from outside: UTF-8, escapes, numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// The length of the valid UTF-8 sequence at `at` (no overlong forms, surrogates or code points past
// U+10FFFF), or 0 when the byte there does not start one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);
// Each `introducer` followed by two hexadecimal digits turned into that byte; anything else, a
// stray introducer included, kept as it is.
std::string decode_hex_escapes(std::string_view text, std::string_view introducer);
// "%XX" sequences turned into their bytes; anything else, a stray "%" included, kept as it is.
std::string percent_decode_bytes(std::string_view text);
// The whole text as a decimal number: digits only, and no more than 64 bits hold.
std::optional<std::uint64_t> parse_u64(std::string_view text);
// True when the bytes are valid UTF-8 as they stand.
bool is_valid_utf8(std::string_view bytes);
// True when every byte is ASCII and none is NUL: a text that needs no repair of any kind.
bool is_plain_ascii(std::string_view bytes);
// The JSON text in plain ASCII, saying the same: each character past ASCII as a "\u" escape (a pair
// of them past U+FFFF), and each NUL and each byte that is not part of valid UTF-8 as "\ufffd".
// Outside JSON strings a valid text has ASCII alone, so only its strings change.
std::string json_as_ascii(std::string_view json);
// The text without the characters of the Unicode White_Space property (a no-break space among them)
// at either end. Bytes that are not valid UTF-8 are never white space.
std::string_view trim_white_space(std::string_view text);
// The text without the "/"s at its start, or at its end; empty when it is all "/".
std::string_view without_leading_slashes(std::string_view text);
std::string_view without_trailing_slashes(std::string_view text);

enum class HexCase { Lower, Upper };
// Each byte as two hexadecimal digits, high half first.
void append_hex(std::string& out, std::span<const std::byte> bytes, HexCase letters = HexCase::Lower);
std::string hex_encode(std::span<const std::byte> bytes, HexCase letters = HexCase::Lower);
inline std::string hex_encode(std::string_view bytes, HexCase letters = HexCase::Lower) {
    return hex_encode(std::as_bytes(std::span(bytes)), letters);
}
// The text with every byte but the ASCII letters, the digits and those in `kept` written as "%XX"
// (upper-case digits). Callers differ in what they keep: a signed query keeps only "-._~", a path
// "/" as well.
std::string percent_encode(std::string_view text, std::string_view kept);

} // namespace qv
