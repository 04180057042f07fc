// The extension rule every listing uses for its file rows.
#include "storage/records.hpp"

#include "base/text.hpp"

#include <glib.h>

namespace qv::storage {

static bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The last name of `path` read as a Windows path: both separators count, trailing ones are ignored,
// and a drive prefix such as "C:" is not part of the name.
static std::string_view windows_file_name(std::string_view path) {
    auto end = path.find_last_not_of("/\\");
    if (end == std::string_view::npos)
        return {};
    path = path.substr(0, end + 1);
    auto separator = path.find_last_of("/\\");
    if (separator != std::string_view::npos)
        return path.substr(separator + 1);
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':')
        return path.substr(2);
    return path;
}

static std::string lower_case(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
        // NOTE: GLib's full Unicode case mapping, so "ÖL" becomes "öl"; it needs valid UTF-8.
        std::string valid = lossy_utf8(text);
        gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
        std::string out(lowered);
        g_free(lowered);
        return out;
    }
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string extension_of(std::string_view name) {
    std::string_view file = windows_file_name(name);
    if (file == "..")
        return {};
    auto dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return lower_case(file.substr(dot + 1));
}

} // namespace qv::storage
