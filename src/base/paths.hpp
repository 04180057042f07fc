// Path texts: what a path the page sends names, parsed once, and the one join, parent and name rule
// of each kind of place.
//
// The name form. File names on this system are bytes; the page and every record it reads hold
// text. A name's bytes become text by keeping every valid UTF-8 sequence as it is, except that each
// byte that is not part of a valid sequence becomes U+F780 + (byte - 0x80), a character of the
// private range U+F780..U+F7FF, and each byte of a valid sequence that itself encodes a character of
// that range is mapped the same way, byte by byte. The reverse maps every U+F780..U+F7FF back to its
// byte and keeps everything else. Every byte string survives the round trip, so "bad\xff.txt" and a
// real "bad\uFFFD.txt" side by side stay two files: listings, errors, find hits and transfer texts
// give the page this form, and every command maps the text back to bytes through `parse_place`.
#pragma once

#include "base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class PlaceKind {
    Local,   // a file or folder on this computer
    Archive, // "<file>.zip!<inner>": something inside a zip archive
    Drives,  // "drives://": the list of mounted drives
    Photos,  // "photos://...": the rescued photos
    Remote,  // "qv://<connection id>/<path>": a place on a saved connection
};

// What a path text names, parsed once.
struct Place {
    PlaceKind kind = PlaceKind::Local;
    // Local: the item; Archive: the zip file. Bytes, as the system names them.
    std::string file;
    // Archive: the member path, "/" between names and none at either end ("" for the archive's top).
    // Remote: the text after "qv://<connection>/"; Photos: the text after "photos://".
    std::string inner;
    std::string connection; // Remote only
    // Remote, where the server's own paths are what a person is shown (SFTP): the connection's root,
    // which those paths start from. The storage call itself takes `inner` alone.
    std::optional<std::string> server_root = std::nullopt;
};

// The kind by the text alone, testing in this order: the "photos://" prefix, the "qv://" prefix,
// exactly "drives://", an archive path (the text before the first "!" ends in ".zip" in any ASCII
// letter case), anything else is local. Letter case counts in the prefixes.
PlaceKind place_kind(std::string_view text);

// The place a path text names, its file part mapped back to bytes. A local or archive path that
// holds a NUL ("<path>: Invalid argument (os error 22)") or is not absolute, an empty text included
// ("<path>: No such file or directory (os error 2)"), is refused: it would depend on the program's
// working folder.
Result<Place> parse_place(std::string_view text);

// The place as the page writes it (the inverse of `parse_place` up to separators).
std::string place_text(const Place& place);

// One level up, as a path text: "drives://" above "/", the folder holding an archive above its top,
// none for the drive list, the photos folder and a connection's top.
std::optional<std::string> parent_text(const Place& place);

// The last name, as text; "" where there is none ("/", the drive list, a connection's top).
std::string base_name(const Place& place);

// The place `name` names inside the folder `folder`. `name` is a single name in the place's own form:
// bytes for a local folder, text inside an archive or on a connection. Inside the drive list a name
// is a mount point, which is a local path of its own.
Place child_place(const Place& folder, std::string_view name);

// The names of a path joined by one "/": empty and "." pieces left out, "/" at neither end. Any of
// `separators` parts two names.
std::string joined_pieces(std::string_view path, std::string_view separators = "/");

// The one form of a member path that listings, reads and copies all use: "\\" as "/", and no empty
// or "." components ("dir/./x", "./x", "/x/" and "dir//x" name "dir/x", "x", "x" and "dir/x"); ".."
// stays, for the checks that refuse it.
std::string member_path(std::string_view rest);

// A local path's parts: the folder holding the last name (empty when there is none) and that name.
// Trailing "/" and "." components name nothing of their own; the name is empty for "/", an empty
// text, and a path that ends in "..".
struct SplitPath {
    std::string folder;
    std::string name;
};
SplitPath split_path(std::string_view path);

// Whether two local paths are the same text but for repeated "/" and "." components.
bool same_path_text(std::string_view a, std::string_view b);

// `folder` and `name` with one "/" between them (none added when `folder` ends in "/").
std::string join_path(std::string_view folder, std::string_view name);

// "<stem> (<n>).<ext>" beside `path`, or "<stem> (<n>)" when its name has no extension: the name
// split at its last dot, where a leading dot (".hidden") starts no extension and a trailing one
// ("x.") leaves an empty one. Whether anything is there is not looked at.
std::string numbered_name(std::string_view path, std::uint64_t n);

// A file name's bytes as text, in the name form above.
std::string name_text(std::string_view bytes);
// The bytes a text in the name form stands for.
std::string name_bytes(std::string_view text);

} // namespace qv
