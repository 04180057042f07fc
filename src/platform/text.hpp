// UTF-8 checks for names and texts that come from outside.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);
// "%XX" sequences turned into their bytes; anything else, a stray "%" included, kept as it is.
std::string percent_decode_bytes(std::string_view text);
// True when the bytes are valid UTF-8 as they stand.
bool is_valid_utf8(std::string_view bytes);

} // namespace qv
