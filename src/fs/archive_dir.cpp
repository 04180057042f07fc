// Archive folders as listings, sizes and preview reads, built on the archive reader.
#include "fs/archive_dir.hpp"

#include "archive/archive.hpp"
#include "fs/read_slice.hpp"
#include "fs/walk_clock.hpp"

#include <algorithm>
#include <set>

namespace qv::fs {

// Answers folder questions about a zip archive from its flat list of entries. The public functions
// first split the path into the archive file and the part inside it, where an empty inner part
// means the top of the archive. Listing and sizing then go through all entries and keep those
// under the inner path, while a preview read opens the one member and reads it from its start in
// pieces of this size.
static constexpr std::size_t kSkipBuffer = 64 * 1024;

// The folder that holds the archive file: empty for a bare file name.
static std::string folder_of(const std::string& archive) {
    auto slash = archive.rfind('/');
    if (slash == std::string::npos)
        return {};
    std::string head = archive.substr(0, slash);
    // Repeated slashes before the file name are dropped, so "a//b.zip" gives "a". A lone "/" is
    // kept.
    while (head.size() > 1 && head.back() == '/')
        head.pop_back();
    // For "/b.zip" nothing is left before the slash, which means the root and not a bare name.
    return head.empty() ? "/" : head;
}

// Goes up one level: "a.zip!/x/y" gives "a.zip!/x", then "a.zip!", and from there the folder on
// disk that holds the archive.
static std::string parent_of(const archive::ArchivePath& split) {
    if (split.inner.empty())
        return folder_of(split.archive);
    auto slash = split.inner.rfind('/');
    if (slash == std::string::npos)
        return split.archive + "!";
    return split.archive + "!/" + split.inner.substr(0, slash);
}

static ListEntry folder_row(const std::string& name) {
    ListEntry row;
    row.name = name;
    row.is_dir = true;
    row.hidden = name.starts_with('.');
    return row;
}

Result<Listing> list_archive_dir(std::string_view path) {
    WalkClock clock;
    auto split = archive::split_archive_path(path);
    if (!split)
        return fail(std::string(path) + ": not a path inside an archive");
    auto entries = TRY(archive::list_zip_entries(split->archive));

    // The closing slash keeps a sibling out: "docs/" doesn't match "docs2/a".
    std::string prefix = split->inner.empty() ? "" : split->inner + "/";
    std::set<std::string> folders; // std::string orders bytewise, as unsigned bytes
    std::vector<ListEntry> files;
    for (const auto& entry : entries) {
        std::string_view name = entry.name;
        while (!name.empty() && name.back() == '/')
            name.remove_suffix(1);
        // The length test drops the listed folder's own entry, whose name without its slash is
        // shorter than the prefix. At the top of the archive it drops empty names.
        if (name.size() <= prefix.size() || !name.starts_with(prefix))
            continue;
        std::string_view rest = name.substr(prefix.size());
        // Anything deeper shows up as its first folder: under "docs/", the entry "docs/img/a.png"
        // adds "img". A folder without an entry of its own is listed this way, and the set merges
        // the repeats.
        if (auto slash = rest.find('/'); slash != std::string_view::npos) {
            folders.emplace(rest.substr(0, slash));
            continue;
        }
        if (entry.is_dir) {
            folders.emplace(rest);
            continue;
        }
        ListEntry& row = files.emplace_back();
        row.name = std::string(rest);
        row.ext = extension_of(row.name);
        row.size = entry.size;
        row.hidden = rest.starts_with('.');
    }

    Listing listing;
    listing.path = split->inner.empty() ? split->archive + "!" : split->archive + "!/" + split->inner;
    listing.parent = parent_of(*split);
    listing.entries.reserve(folders.size() + files.size());
    // Folders come first, in the set's order; files follow in the order of the archive.
    for (const auto& name : folders)
        listing.entries.push_back(folder_row(name));
    std::move(files.begin(), files.end(), std::back_inserter(listing.entries));
    listing.walk_ms = clock.elapsed_ms();
    return listing;
}

Result<DirSize> dir_size_archive(std::string_view path) {
    auto split = archive::split_archive_path(path);
    // A path that isn't inside an archive counts as zero files and bytes here, where the other two
    // functions fail.
    if (!split)
        return DirSize{};
    auto entries = TRY(archive::list_zip_entries(split->archive));
    std::string prefix = split->inner.empty() ? "" : split->inner + "/";
    DirSize total;
    for (const auto& entry : entries) {
        if (entry.is_dir)
            continue;
        std::string_view name = entry.name;
        while (!name.empty() && name.back() == '/')
            name.remove_suffix(1);
        if (!name.starts_with(prefix))
            continue;
        total.files += 1;
        total.bytes += entry.size;
    }
    return total;
}

Result<Bytes> read_slice_archive(std::string_view path, std::uint64_t offset, std::uint64_t len) {
    auto split = archive::split_archive_path(path);
    if (!split)
        return fail(std::string(path) + ": not a path inside an archive");
    auto zip = TRY(archive::open_zip(split->archive));
    auto reader = TRY(archive::open_named_member(zip, split->inner));

    auto cap = static_cast<std::size_t>(std::min(len, kSliceCap));
    Bytes answer;
    // Comes after the member is opened, so a zero-length read still fails when the archive or the
    // member can't be opened.
    if (cap == 0)
        return answer;
    answer.reserve(cap);
    std::vector<std::byte> piece(kSkipBuffer);
    std::uint64_t to_skip = offset;
    while (answer.size() < cap) {
        std::size_t n = TRY(reader.read(piece));
        // The member has ended. The answer may be shorter than asked for, and is empty when
        // `offset` lies at or past the end.
        if (n == 0)
            break;
        // Bytes before `offset` are read and thrown away. With an offset of 100,000 and full
        // pieces of 65,536, the first is dropped whole, and the second loses 34,464 bytes and
        // offers 31,072, cut to the room left.
        auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(n, to_skip));
        to_skip -= skipped;
        std::size_t kept = std::min(n - skipped, cap - answer.size());
        auto* first = reinterpret_cast<const std::uint8_t*>(piece.data()) + skipped;
        answer.insert(answer.end(), first, first + kept);
    }
    return answer;
}

} // namespace qv::fs
