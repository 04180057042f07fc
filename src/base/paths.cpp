// Path texts parsed once into places, and the name form that carries any file name's bytes as text.
#include "base/paths.hpp"

#include "base/remote_path.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qv {

// Turns a path text into a Place holding a kind, a file and an inner text, and turns a Place back
// into a text, a parent, a last name or a child. parse_place takes the kind from place_kind, and
// the functions that take a Place switch on that stored kind. The file part is held as system
// bytes, so name_bytes runs on the way in and name_text on the way out, while the inner part stays
// text. Splitting, joining and comparing look at the characters alone and never ask the system
// whether a path exists.
static constexpr std::string_view kPhotosPrefix = "photos://";
static constexpr std::string_view kDrives = "drives://";

// The private-use characters U+F780..U+F7FF carry one byte each: U+F700 + the byte.
static constexpr unsigned kByteCharBase = 0xF700;

// Folds only ASCII A to Z, by hand, so the answer does not change with the program's locale. The
// name ".zip" alone passes too.
static bool ends_with_zip(std::string_view text) {
    static constexpr std::string_view kZip = ".zip";
    if (text.size() < kZip.size())
        return false;
    std::string_view tail = text.substr(text.size() - kZip.size());
    return std::equal(tail.begin(), tail.end(), kZip.begin(), [](char c, char z) {
        return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == z;
    });
}

// Where the archive part of a path ends (its first "!"), when the path is an archive path.
static std::optional<std::size_t> archive_bang(std::string_view text) {
    // Only the first "!" is tried. In "/a!b/c.zip!x" the text before it is "/a", which does not
    // end in ".zip", so the whole text counts as a local path.
    auto bang = text.find('!');
    if (bang == std::string_view::npos || !ends_with_zip(text.substr(0, bang)))
        return std::nullopt;
    return bang;
}

PlaceKind place_kind(std::string_view text) {
    if (text.starts_with(kPhotosPrefix))
        return PlaceKind::Photos;
    if (is_remote_path(text))
        return PlaceKind::Remote;
    if (text == kDrives)
        return PlaceKind::Drives;
    if (archive_bang(text))
        return PlaceKind::Archive;
    return PlaceKind::Local;
}

std::string joined_pieces(std::string_view path, std::string_view separators) {
    std::string out;
    // The result cannot outgrow the input, as one "/" is written only where at least one separator
    // stood.
    out.reserve(path.size());
    std::size_t at = 0;
    while (at < path.size()) {
        // The min turns "not found" into the end of the text, so the last piece needs no branch of
        // its own; `at` then lands past the end and the loop stops.
        std::size_t end = std::min(path.find_first_of(separators, at), path.size());
        std::string_view part = path.substr(at, end - at);
        at = end + 1;
        // "a//./b" has the pieces "a", "", "." and "b", and gives "a/b".
        if (part.empty() || part == ".")
            continue;
        if (!out.empty())
            out += '/';
        out += part;
    }
    return out;
}

std::string member_path(std::string_view rest) { return joined_pieces(rest, "/\\"); }

// The one check every path on this computer passes before it reaches the system.
static Result<void> check_local_text(std::string_view whole, std::string_view file) {
    // System calls take a path only up to its first NUL, so one let through would name another
    // item. Checking before name_bytes is enough: the characters that mapping replaces become
    // bytes 0x80 to 0xFF, which can neither add a NUL nor change the leading "/".
    if (whole.find('\0') != std::string_view::npos)
        return fail(Error::from_errno(EINVAL, whole));
    if (!file.starts_with('/'))
        return fail(Error::from_errno(ENOENT, whole));
    return {};
}

Result<Place> parse_place(std::string_view text) {
    Place place;
    place.kind = place_kind(text);
    switch (place.kind) {
    case PlaceKind::Photos:
        place.inner = text.substr(kPhotosPrefix.size());
        return place;
    case PlaceKind::Remote: {
        // The optional holds a value here because place_kind chose Remote by the same
        // is_remote_path test; what TRY can still hand back is the refusal of a ".." piece.
        auto parsed = parse_remote_path(text);
        auto remote = TRY(std::move(*parsed));
        place.connection = std::move(remote.id);
        place.inner = std::move(remote.inner);
        return place;
    }
    case PlaceKind::Drives:
        return place;
    case PlaceKind::Archive: {
        // Archive was chosen because archive_bang found a place to cut, so the same call gives a
        // value again.
        auto bang = *archive_bang(text);
        std::string_view zip = text.substr(0, bang);
        // The absolute test looks at the zip's path alone, while the NUL test and the error
        // message take the whole text, member part included.
        TRY(check_local_text(text, zip));
        place.file = name_bytes(zip);
        place.inner = member_path(text.substr(bang + 1));
        return place;
    }
    case PlaceKind::Local:
        break;
    }
    TRY(check_local_text(text, text));
    place.file = name_bytes(text);
    return place;
}

std::string place_text(const Place& place) {
    switch (place.kind) {
    case PlaceKind::Photos:
        return std::string(kPhotosPrefix) + place.inner;
    case PlaceKind::Remote:
        return "qv://" + place.connection + "/" + place.inner;
    case PlaceKind::Drives:
        return std::string(kDrives);
    case PlaceKind::Archive:
        return name_text(place.file) + (place.inner.empty() ? "!" : "!/" + place.inner);
    case PlaceKind::Local:
        break;
    }
    return name_text(place.file);
}

static std::string_view after_last_slash(std::string_view text) {
    auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::optional<std::string> parent_text(const Place& place) {
    switch (place.kind) {
    case PlaceKind::Photos:
    case PlaceKind::Drives:
        return std::nullopt;
    case PlaceKind::Remote:
        return remote_parent(place_text(place));
    case PlaceKind::Archive: {
        if (place.inner.empty())
            return name_text(split_path(place.file).folder);
        // Inside "/d/a.zip", the member "x/y" has the parent "/d/a.zip!/x", and "x" has
        // "/d/a.zip!", the archive's top.
        auto slash = place.inner.rfind('/');
        std::string zip = name_text(place.file) + "!";
        if (slash == std::string::npos)
            return zip;
        return zip + "/" + place.inner.substr(0, slash);
    }
    case PlaceKind::Local:
        break;
    }
    auto split = split_path(place.file);
    // "/" has no name of its own, and the level above it is the list of drives.
    if (split.name.empty())
        return std::string(kDrives);
    return name_text(split.folder);
}

std::string base_name(const Place& place) {
    switch (place.kind) {
    case PlaceKind::Photos:
    case PlaceKind::Drives:
        return {};
    case PlaceKind::Remote:
        return remote_file_name(place.inner);
    case PlaceKind::Archive:
        if (place.inner.empty())
            return name_text(split_path(place.file).name);
        return std::string(after_last_slash(place.inner));
    case PlaceKind::Local:
        break;
    }
    return name_text(split_path(place.file).name);
}

Place child_place(const Place& folder, std::string_view name) {
    // Starting from a copy carries the connection and its server_root over to the child.
    Place child = folder;
    switch (folder.kind) {
    case PlaceKind::Drives:
        child.kind = PlaceKind::Local;
        child.file = name;
        return child;
    // A slash-only inner needs its own branch because remote_join trims trailing slashes: from "/"
    // and "etc" it would make "etc", which no longer starts at the server's top.
    case PlaceKind::Remote:
        // NOTE: an SFTP place holds the server's full path, where "/" is the server's top; the text
        // of the child is the same either way.
        if (!child.inner.empty() && child.inner.find_first_not_of('/') == std::string::npos)
            child.inner = "/" + std::string(name);
        else
            child.inner = remote_join(child.inner, name);
        return child;
    case PlaceKind::Photos:
        if (!child.inner.empty() && !child.inner.ends_with('/'))
            child.inner += '/';
        child.inner += name;
        return child;
    case PlaceKind::Archive:
        // No "/" is put before a name at the archive's top, which keeps the rule that a member
        // path has none at either end.
        child.inner = child.inner.empty() ? std::string(name) : child.inner + "/" + std::string(name);
        return child;
    case PlaceKind::Local:
        break;
    }
    child.file = join_path(folder.file, name);
    return child;
}

SplitPath split_path(std::string_view path) {
    // Endings can be mixed, so they are peeled in turn: "/a/./" loses "/", then "/.", and "/a" is
    // left. The size tests keep a lone "/" from being emptied.
    for (;;) {
        if (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        else if (path.size() > 1 && path.ends_with("/."))
            path.remove_suffix(2);
        else
            break;
    }
    if (path.empty() || path == "/" || path == ".")
        return {};
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // For "/a" the cut at the slash would leave an empty folder, which means a relative path, so
    // "/" is given instead.
    std::string folder(slash == std::string_view::npos ? "" : slash == 0 ? "/" : path.substr(0, slash));
    // What ".." names cannot be read off the text, so "a/.." gives the folder "a" and no name.
    if (name == "..")
        return {std::move(folder), ""};
    return {std::move(folder), std::string(name)};
}

// The names of a path: repeated "/" and "." components do not count, a leading "/" does.
static std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> names;
    // The first entry records whether the path is absolute, so "/a" and "a" never compare equal.
    names.push_back(path.starts_with('/') ? "/" : "");
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        if (!name.empty() && name != ".")
            names.push_back(name);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return names;
}

bool same_path_text(std::string_view a, std::string_view b) {
    // ".." is compared like any other name and not resolved: "/a/../b" differs from "/b".
    return components(a) == components(b);
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    // An empty folder gets no "/", which would turn a relative name into an absolute one.
    if (!folder.empty() && !folder.ends_with('/'))
        out += '/';
    out += name;
    return out;
}

std::string numbered_name(std::string_view path, std::uint64_t n) {
    auto [folder, name] = split_path(path);
    // Searched in the last name only, so a dot in a folder's name is not taken for an extension.
    // With n = 2, "x.tar.gz" gives "x.tar (2).gz", ".hidden" gives ".hidden (2)" and "x." gives "x
    // (2).".
    auto dot = name.rfind('.');
    bool has_extension = dot != std::string::npos && dot != 0;
    std::string stem = has_extension ? name.substr(0, dot) : name;
    std::string extension = has_extension ? name.substr(dot + 1) : "";
    return join_path(folder, stem + " (" + std::to_string(n) + (has_extension ? ")." + extension : ")"));
}

// Expects a byte of 0x80 or above; is_byte_char would not recognise the character made from a
// lower one. Byte 0xFF gives U+F7FF, written EF 9F BF.
static void append_byte_char(std::string& out, unsigned char byte) {
    unsigned cp = kByteCharBase + byte;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// Whether the three bytes at `at` encode a character of U+F780..U+F7FF (EF 9E 80 .. EF 9F BF).
static bool is_byte_char(std::string_view text, std::size_t at) {
    // The length test comes first so that the two reads below stay inside the text.
    if (at + 3 > text.size() || static_cast<unsigned char>(text[at]) != 0xEF)
        return false;
    auto second = static_cast<unsigned char>(text[at + 1]);
    auto third = static_cast<unsigned char>(text[at + 2]);
    return (second == 0x9E || second == 0x9F) && (third & 0xC0) == 0x80;
}

std::string name_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = utf8_sequence_length(bytes, i);
        // A real character of the private range is mapped byte by byte, as name_bytes would
        // otherwise shrink it to one byte. The bytes EF 9E 80 become U+F7EF, U+F79E and U+F780,
        // which map back to those same three bytes.
        if (length == 0 || is_byte_char(bytes, i)) {
            std::size_t count = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < count; ++k)
                append_byte_char(out, static_cast<unsigned char>(bytes[i + k]));
            i += count;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

std::string name_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Stepping one byte at a time cannot match in the middle of another character, since 0xEF
        // is never a continuation byte in UTF-8.
        if (!is_byte_char(text, i)) {
            out += text[i++];
            continue;
        }
        // EF 9E 80 gives 0xF000 + 0x780 = 0xF780, and taking off the base leaves the byte 0x80.
        unsigned cp = ((static_cast<unsigned char>(text[i]) & 0x0F) << 12) |
                      ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                      (static_cast<unsigned char>(text[i + 2]) & 0x3F);
        out += static_cast<char>(cp - kByteCharBase);
        i += 3;
    }
    return out;
}

} // namespace qv
