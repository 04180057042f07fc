// The archive member path grammar, opening archives and listing their members.
#include "archive/archive.hpp"

#include "archive/errors.hpp"

#include <algorithm>

namespace qv::archive {

static bool ends_with_zip(std::string_view text) {
    static constexpr std::string_view kZip = ".zip";
    if (text.size() < kZip.size())
        return false;
    std::string_view tail = text.substr(text.size() - kZip.size());
    return std::equal(tail.begin(), tail.end(), kZip.begin(), [](char c, char z) {
        return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == z;
    });
}

std::optional<ArchivePath> split_archive_path(std::string_view path) {
    auto bang = path.find('!');
    if (bang == std::string_view::npos)
        return std::nullopt;
    std::string_view archive = path.substr(0, bang);
    if (!ends_with_zip(archive))
        return std::nullopt;
    std::string_view rest = path.substr(bang + 1);
    auto first = rest.find_first_not_of("/\\");
    rest = first == std::string_view::npos ? std::string_view() : rest.substr(first);
    std::string inner(rest);
    std::replace(inner.begin(), inner.end(), '\\', '/');
    while (!inner.empty() && inner.back() == '/')
        inner.pop_back();
    return ArchivePath{std::string(archive), std::move(inner)};
}

std::optional<std::string_view> relative_to(std::string_view name, std::string_view inner) {
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    if (inner.empty())
        return name;
    if (name == inner)
        return std::string_view();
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
