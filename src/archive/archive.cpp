// The archive member path grammar, opening archives and listing their members.
#include "archive/archive.hpp"

#include "archive/errors.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

#include <algorithm>

namespace qv::archive {

// Takes archive paths apart and opens zip files and their members. The text before the first "!"
// is the archive file; the rest, cleaned by `member_path`, is the inner path. A listing opens the
// archive again on each call, while `open_named_member` works on one already open. Errors from
// opening gain the file path or member name as context.
std::optional<ArchivePath> split_archive_path(std::string_view path) {
    if (place_kind(path) != PlaceKind::Archive)
        return std::nullopt;
    auto bang = path.find('!');
    return ArchivePath{std::string(path.substr(0, bang)), member_path(path.substr(bang + 1))};
}

std::optional<std::string_view> relative_to(std::string_view name, std::string_view inner) {
    // A folder stored as "a/b/" has to lose its slash to equal the inner path "a/b".
    name = without_trailing_slashes(name);
    if (inner.empty())
        return name;
    if (name == inner)
        return std::string_view();
    // The "/" test keeps siblings apart: for the inner path "a/b", "a/b/c.txt" gives "c.txt", but
    // "a/bc" gives none.
    if (name.size() > inner.size() && name.starts_with(inner) && name[inner.size()] == '/')
        return name.substr(inner.size() + 1);
    return std::nullopt;
}

Result<ZipArchive> open_zip(const std::string& path) {
    auto source = TRY(file_source(path));
    auto zip = ZipArchive::read(std::move(source));
    if (!zip)
        return fail(zip.error().with_context(path));
    return zip;
}

Result<std::vector<ArchiveEntry>> list_zip_entries(const std::string& path) {
    auto zip = TRY(open_zip(path));
    TRY(zip.check_members());
    std::vector<ArchiveEntry> entries;
    entries.reserve(zip.count());
    for (const ZipEntry& entry : zip.entries()) {
        ArchiveEntry& out = entries.emplace_back();
        out.name = entry.name;
        std::replace(out.name.begin(), out.name.end(), '\\', '/');
        out.is_dir = entry.is_dir();
        out.size = entry.size;
    }
    return entries;
}

Result<MemberReader> open_named_member(const ZipArchive& zip, std::string_view name) {
    auto index = zip.find(name);
    if (!index)
        return fail(detail::not_found().with_context(name));
    auto reader = zip.open_member(*index);
    if (!reader)
        return fail(reader.error().with_context(name));
    return reader;
}

} // namespace qv::archive
