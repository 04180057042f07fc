// What an FTP server says about a folder, read into entries: MLSD fact lines and Unix LIST lines;
// and the name rules every FTP request follows.
#pragma once

#include "storage/storage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::storage::ftp {

// One item of a folder as the server listed it; the name in the server's bytes.
struct Entry {
    std::string name;
    Info info;
};

enum class ListingForm { Mlsd, Unix };

// One MLSD line ("fact=value;...; name"); none for the folder itself, its parent and what is not an
// MLSD line. Times are UTC.
std::optional<Entry> parse_mlsd_line(std::string_view line);

// One Unix LIST line ("-rw-r--r-- 1 user group 12 Mar 14 09:30 name"); none for "total" lines and
// what is not a LIST line. A link shows as its own name, without " -> target". The time is read as
// UTC; a line without a year gets the year that puts it not more than a day after `now_ms`.
std::optional<Entry> parse_unix_line(std::string_view line, std::uint64_t now_ms);

// Every entry of a listing body, lines ending in CRLF or LF, in the server's order; entries whose
// name is not one sendable component (see `is_sendable_name`) are left out.
std::vector<Entry> parse_listing(std::string_view body, ListingForm form, std::uint64_t now_ms);

// Whether a name can travel in a command: it is not empty, "." or "..", and holds no "/", CR, LF or
// NUL (which would end or split the command).
bool is_sendable_name(std::string_view name);

// The hidden name an upload is written under before it is renamed to `name`: "." + name + ".qv-" +
// `tag`, the name shortened at a character boundary so that the whole stays within 255 bytes.
std::string temporary_name(std::string_view name, std::string_view tag);

} // namespace qv::storage::ftp
