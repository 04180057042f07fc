// Local planning: walks the sources, counts files and bytes, and lists the destinations that exist.
#include "xfer/plan.hpp"

#include "archive/archive.hpp"
#include "platform/posix.hpp"
#include "xfer/sources.hpp"

namespace qv::xfer {

namespace {

struct FileInfo {
    std::uint64_t size = 0;
    std::uint64_t mtime_ms = 0;
};

} // namespace

// Size and last change, links followed; zeros when the item cannot be read.
static FileInfo file_info(const std::string& path) {
    auto info = posix::stat(path, posix::Follow::Yes);
    if (!info)
        return {};
    return {static_cast<std::uint64_t>(info->st_size), posix::mtime_ms(*info)};
}

static Conflict conflict_for(const std::string& source, const std::string& dest) {
    FileInfo from = file_info(source);
    FileInfo to = file_info(dest);
    return Conflict{
        name_text(dest), name_text(split_path(dest).name), false, from.size, from.mtime_ms, to.size,
        to.mtime_ms};
}

Result<void> plan_local_source(const std::string& source, const std::string& target, TransferPlan& plan) {
    auto info = posix::stat(source, posix::Follow::No);
    if (!info)
        return fail(info.error().with_context(source));
    if (!S_ISDIR(info->st_mode)) {
        plan.total_files += 1;
        plan.total_bytes += static_cast<std::uint64_t>(info->st_size);
        if (exists(target))
            plan.conflicts.push_back(conflict_for(source, target));
        return {};
    }
    // Folders merge into what is there and never conflict themselves.
    auto names = TRY(in_context(posix::list_folder(source), source));
    for (const auto& name : names)
        TRY(plan_local_source(join_path(source, name), join_path(target, name), plan));
    return {};
}

static Result<void> plan_source(const std::string& source, const std::string& dest_dir, TransferPlan& plan) {
    if (auto member = archive::split_archive_path(source)) {
        if (member->inner.empty())
            return fail("Select items inside the archive");
        std::string last = member->inner.substr(member->inner.rfind('/') + 1);
        return plan_archive_source(*member, join_path(dest_dir, last), plan);
    }
    auto target = TRY(local_target(source, dest_dir));
    return plan_local_source(source, target, plan);
}

Result<TransferPlan> plan_local(const std::vector<std::string>& sources, const std::string& dest_dir) {
    auto folder = TRY(destination_folder(dest_dir));
    auto dest = posix::stat(folder, posix::Follow::Yes);
    if (!dest || !S_ISDIR(dest->st_mode))
        return fail("Destination is not a directory: " + dest_dir);
    auto files = TRY(source_files(sources));
    TransferPlan plan;
    for (const auto& source : files) {
        if (auto planned = plan_source(source, folder, plan); !planned)
            return fail(name_text(planned.error().message()));
    }
    return plan;
}

} // namespace qv::xfer
