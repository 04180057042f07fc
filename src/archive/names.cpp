// Decoding stored names: UTF-8 when the member says so, code page 437 otherwise.
#include "archive/names.hpp"

#include "base/paths.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cstdint>

namespace qv::archive {

// Code page 437 from 0x80 up; below that it agrees with ASCII.
static constexpr std::uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Encodes one code point as UTF-8 in one, two or three bytes: 0x00E9 becomes C3 A9 and 0x2588
// becomes E2 96 88. There is no four-byte form, so a value above 0xFFFF must not be passed; the
// 16-bit entries of kCp437High cannot exceed that.
static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and pass
// the test. An empty name counts as ASCII.
static bool is_ascii(std::string_view raw) {
    return std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string utf8_name(std::string_view raw) {
    // ASCII bytes are already valid UTF-8, so only names with a high byte go through the repairing
    // conversion.
    if (is_ascii(raw))
        return std::string(raw);
    return lossy_utf8(raw);
}

std::string cp437_name(std::string_view raw) {
    if (is_ascii(raw))
        return std::string(raw);
    std::string out;
    // A lower bound only, since each high byte grows to two or three bytes in the result.
    out.reserve(raw.size());
    for (char c : raw) {
        // Unsigned before the table lookup, so that byte 0x82 gives index 2 (0x00E9) and not a
        // negative index.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out += c;
        else
            append_utf8(out, kCp437High[byte - 0x80]);
    }
    return out;
}

std::string member_name(std::string_view name) {
    std::string out = qv::member_path(name);
    // Taken from the name as stored, where either separator at the end marks a folder; the empty
    // check comes first because back() needs at least one character.
    bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // NOTE: a folder with no component left is the archive's top, kept as "/" so that it stays a folder.
    if (folder)
        out += '/';
    return out;
}

} // namespace qv::archive
