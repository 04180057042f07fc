// Planning a copy or move: walks the sources, counts files and bytes, and lists the destinations
// that exist, through the same runner that does the job.
#include "xfer/plan.hpp"

#include "storage/storage.hpp"
#include "xfer/runner.hpp"
#include "xfer/sources.hpp"

namespace qv::xfer {

Result<void> plan_source(const Place& source, const Place& dest, JobStorages& storages, TransferPlan& plan,
                         FolderTargets folder_targets) {
    auto target = TRY(target_of(source, dest, storages));
    auto* from = TRY(storages.of(source));
    auto* to = TRY(storages.of(dest));
    TransferContext context;
    const Progress quiet = [](TransferContext&, const std::string&) {};
    return Runner(*from, *to, context, quiet).plan(source, target, plan, folder_targets);
}

Result<TransferPlan> plan_local(const std::vector<std::string>& sources, const std::string& dest_dir) {
    auto dest = TRY(destination_folder(dest_dir));
    JobStorages storages;
    auto* to = TRY(storages.of(dest));
    auto there = to->stat(dest, storage::Follow::Yes);
    if (!there || there->type != storage::ItemType::Folder)
        return fail("Destination is not a directory: " + dest_dir);
    auto places = TRY(source_places(sources));
    TransferPlan plan;
    for (const auto& source : places) {
        if (auto planned = plan_source(source, dest, storages, plan); !planned)
            return fail(name_text(planned.error().message()));
    }
    return plan;
}

} // namespace qv::xfer
