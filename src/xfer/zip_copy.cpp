// Archive members as transfer sources: planned like local files, copied through a temporary sibling.
#include "xfer/zip_copy.hpp"

#include "archive/archive.hpp"
#include "platform/posix.hpp"
#include "xfer/detail.hpp"

#include <algorithm>

namespace qv::xfer {

namespace {

// What happens to one member that lies in the copied folder (or is the copied member).
struct Placed {
    std::string rest; // its name below the inner path; empty for the inner path itself
    bool safe;        // its destination stays inside the target
};

bool has_drive_prefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// A relative path that, appended to a folder, names something inside it.
bool stays_inside(std::string_view relative) {
    if (relative.starts_with('/') || has_drive_prefix(relative))
        return false;
    std::size_t at = 0;
    while (at <= relative.size()) {
        auto slash = relative.find('/', at);
        std::string_view part =
            relative.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        at = slash + 1;
    }
    return true;
}

// The inner path's last name becomes the target's last name, so it must name an item of its own too.
bool safe_last_name(std::string_view inner) {
    auto slash = inner.rfind('/');
    std::string_view last = slash == std::string_view::npos ? inner : inner.substr(slash + 1);
    return !last.empty() && last != "." && last != ".." && !has_drive_prefix(last);
}

std::optional<Placed> place(std::string_view name, std::string_view inner) {
    auto rest = archive::relative_to(name, inner);
    if (!rest)
        return std::nullopt;
    return Placed{std::string(*rest), safe_last_name(inner) && stays_inside(*rest)};
}

std::string destination(const std::string& target, const std::string& rest) {
    return rest.empty() ? target : join_path(target, rest);
}

Result<void> write_member(archive::MemberReader& reader, int fd, const std::string& shown,
                          TransferContext& context, const Progress& progress) {
    auto buffer = detail::copy_buffer(context);
    for (;;) {
        if (context.cancel->load())
            return fail(Error::cancelled());
        auto n = TRY(reader.read(buffer));
        if (n == 0)
            return {};
        if (auto written = posix::write_all(fd, buffer.first(n)); !written)
            return fail(written.error().with_context(shown));
        context.done_bytes += n;
        progress(context, shown);
    }
}

// One file member to its destination, under the decision recorded for that destination. `source`
// names the member as a path, for the check that the target is not the source itself.
Result<void> copy_member(const archive::ZipArchive& zip, std::size_t index, const std::string& source,
                         const std::string& name, const std::string& path, TransferContext& context,
                         const Progress& progress) {
    const auto& entry = zip.entry(index);
    auto chosen = TRY(detail::choose_destination(source, path, context));
    if (!chosen) {
        detail::count_skipped(context, entry.size);
        return {};
    }
    std::string folder = split_path(chosen->path).folder;
    if (!folder.empty()) {
        if (auto made = make_dirs(folder); !made)
            return fail(made.error().with_context(folder));
    }
    auto reader = zip.open_member(index);
    if (!reader)
        return fail(reader.error().with_context(name));
    // NOTE: a cut or unchecked member never takes the destination's name.
    auto placed = TRY(detail::write_into_place(
        *chosen, 0666, [&](int fd) { return write_member(*reader, fd, chosen->path, context, progress); }));
    context.done_files += 1;
    progress(context, placed);
    // NOTE: noted whatever the job's other sources: one archive may hold a name twice, and a later
    // member never replaces what an earlier one wrote.
    context.written.insert(std::move(placed));
    return {};
}

} // namespace

Result<void> plan_zip_source(const std::string& archive_path, const std::string& inner,
                             const std::string& target, TransferPlan& plan) {
    auto entries = TRY(archive::list_zip_entries(archive_path));
    bool matched = false;
    for (const auto& entry : entries) {
        auto placed = place(entry.name, inner);
        if (!placed)
            continue;
        matched = true;
        if (entry.is_dir)
            continue;
        plan.total_files += 1;
        plan.total_bytes += entry.size;
        if (!placed->safe)
            continue;
        std::string dest = destination(target, placed->rest);
        auto info = posix::stat(dest, posix::Follow::Yes);
        if (!info)
            continue;
        plan.conflicts.push_back(Conflict{name_text(dest), name_text(split_path(dest).name), false,
                                          entry.size, 0, static_cast<std::uint64_t>(info->st_size),
                                          posix::mtime_ms(*info)});
    }
    if (!matched)
        return fail("Not found in archive: " + inner);
    return {};
}

Result<void> copy_out_of_zip(const std::string& archive_path, const std::string& inner,
                             const std::string& target, TransferContext& context, const Progress& progress) {
    auto zip = TRY(archive::open_zip(archive_path));
    // Every member must open before anything is written, exactly as for a listing.
    TRY(zip.check_members());
    for (std::size_t index = 0; index < zip.count(); ++index) {
        if (context.cancel->load())
            return fail(Error::cancelled());
        const auto& entry = zip.entry(index);
        std::string name = entry.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        auto placed = place(name, inner);
        if (!placed)
            continue;
        if (!placed->safe) {
            if (!entry.is_dir())
                detail::count_skipped(context, entry.size);
            continue;
        }
        std::string path = destination(target, placed->rest);
        if (entry.is_dir()) {
            if (auto made = make_dirs(path); !made)
                return fail(made.error().with_context(target));
            continue;
        }
        TRY(copy_member(zip, index, archive_path + "!" + name, name, path, context, progress));
    }
    return {};
}

} // namespace qv::xfer
