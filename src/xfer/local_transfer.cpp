// The transfer engine: one job's sources in order, each through the runner over its storage and the
// destination's.
#include "xfer/local_transfer.hpp"

#include "base/paths.hpp"
#include "platform/mount.hpp"
#include "storage/local.hpp"
#include "xfer/detail.hpp"
#include "xfer/runner.hpp"
#include "xfer/sources.hpp"

#include <exception>
#include <unordered_map>

namespace qv::xfer {

Operation operation_from_text(std::string_view text) {
    return text == "move" ? Operation::Move : Operation::Copy;
}

std::string free_name(const std::string& path) {
    auto local = storage::local_storage();
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = numbered_name(path, n);
        if (!local->stat(Place{PlaceKind::Local, candidate, {}, {}}, storage::Follow::Yes))
            return candidate;
    }
}

Result<void> copy_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress) {
    auto local = storage::local_storage();
    return Runner(*local, *local, context, progress)
        .copy(Place{PlaceKind::Local, source, {}, {}}, Place{PlaceKind::Local, target, {}, {}});
}

Result<void> move_tree_local(const std::string& source, const std::string& target, TransferContext& context,
                             const Progress& progress) {
    auto local = storage::local_storage();
    return Runner(*local, *local, context, progress)
        .move(Place{PlaceKind::Local, source, {}, {}}, Place{PlaceKind::Local, target, {}, {}});
}

Result<void> transfer_places(const TransferJob& job, const std::vector<Place>& sources, const Place& dest,
                             JobStorages& storages, TransferContext& context, const Progress& progress) {
    auto* to = TRY(storages.of(dest));
    // NOTE: every source is checked before the first one is touched, so a job that would copy a
    // folder into itself, or a file onto itself, writes nothing at all.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].kind != PlaceKind::Local && sources[i].kind != PlaceKind::Remote)
            continue;
        // Moving a network share's top folder would empty the whole share.
        if (sources[i].kind == PlaceKind::Local && job.op == Operation::Move &&
            platform::is_network_mount_root(job.sources[i]))
            return fail(job.sources[i] + " is a whole drive");
        TRY(target_of(sources[i], dest, storages));
    }
    // How many sources still to come land under each name: only while one does can a source meet
    // the files of an earlier one.
    std::unordered_map<std::string, std::size_t> to_come;
    for (const auto& source : sources)
        ++to_come[base_name(source)];
    for (const auto& source : sources) {
        bool again = --to_come[base_name(source)] > 0;
        context.note = again ? TransferContext::Note::Written : TransferContext::Note::Nothing;
        if (source.kind == PlaceKind::Archive && job.op == Operation::Move)
            return fail("Moving out of archives lands with archive write support");
        auto target = TRY(target_of(source, dest, storages));
        auto* from = TRY(storages.of(source));
        Runner runner(*from, *to, context, progress);
        if (job.op == Operation::Move)
            TRY(runner.move(source, target));
        else
            TRY(runner.copy(source, target));
    }
    return {};
}

void run_job(const TransferJob& job, TransferEvents& events, Clock clock, std::chrono::milliseconds interval,
             const JobWork& work) {
    TransferContext context;
    context.cancel = job.cancel;
    context.decisions = job.decisions;
    ProgressThrottle throttle(job.id, job.total_files, job.total_bytes, events, std::move(clock), interval);
    Progress progress = [&throttle](TransferContext& c, const std::string& current) {
        throttle.emit_progress(c, current);
    };
    Result<void> outcome;
    try {
        outcome = work(context, progress);
    } catch (const std::exception&) {
        // Out of memory and the like: the job still ends with its one event.
        outcome = fail("background task failed");
    }
    events.done(done_event(job.id, outcome, context.skipped));
}

void run_local_transfer(const TransferJob& job, TransferEvents& events, Clock clock) {
    run_job(job, events, std::move(clock), kLocalProgressInterval,
            [&job](TransferContext& context, const Progress& progress) -> Result<void> {
                auto sources = TRY(source_places(job.sources));
                auto dest = TRY(destination_folder(job.dest_dir));
                JobStorages storages;
                return transfer_places(job, sources, dest, storages, context, progress);
            });
}

} // namespace qv::xfer
