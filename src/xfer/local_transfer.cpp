// The local transfer engine: one job's sources in order, each by the routine of its kind.
#include "xfer/local_transfer.hpp"

#include "archive/archive.hpp"
#include "base/paths.hpp"
#include "platform/mount.hpp"
#include "xfer/sources.hpp"

#include <exception>
#include <unordered_map>

namespace qv::xfer {

Operation operation_from_text(std::string_view text) {
    return text == "move" ? Operation::Move : Operation::Copy;
}

static bool is_move(const LocalJob& job) {
    return job.op == Operation::Move;
}

// The job with its paths as the bytes their texts stand for; relative paths refused.
static Result<LocalJob> with_files(const LocalJob& job) {
    LocalJob decoded = job;
    decoded.sources = TRY(source_files(job.sources));
    decoded.dest_dir = TRY(destination_folder(job.dest_dir));
    return decoded;
}

// NOTE: every local source is checked before the first one is touched, so a job that would copy a
// folder into itself, or a file onto itself, writes nothing at all.
static Result<void> check_local_sources(const LocalJob& job) {
    for (const auto& source : job.sources) {
        if (place_kind(source) != PlaceKind::Local)
            continue;
        // Moving a network share's top folder would empty the whole share.
        if (is_move(job) && platform::is_network_mount_root(source))
            return fail(source + " is a whole drive");
        TRY(local_target(source, job.dest_dir));
    }
    return {};
}

static Result<void> transfer_archive_source(const archive::ArchivePath& member, const LocalJob& job,
                                            TransferContext& context, const Progress& progress) {
    if (is_move(job))
        return fail("Moving out of archives lands with archive write support");
    if (member.inner.empty())
        return fail("Select items inside the archive");
    std::string last = member.inner.substr(member.inner.rfind('/') + 1);
    return copy_archive_source(member, join_path(job.dest_dir, last), context, progress);
}

static Result<void> transfer_local_source(const std::string& source, const LocalJob& job,
                                          TransferContext& context, const Progress& progress) {
    auto target = TRY(local_target(source, job.dest_dir));
    if (is_move(job))
        return move_tree_local(source, target, context, progress);
    return copy_tree_local(source, target, context, progress);
}

// The name a source takes in the destination folder.
static std::string target_name(const std::string& source) {
    if (auto member = archive::split_archive_path(source))
        return member->inner.substr(member->inner.rfind('/') + 1);
    return split_path(source).name;
}

static Result<void> transfer_sources(const LocalJob& job, TransferContext& context,
                                     const Progress& progress) {
    TRY(check_local_sources(job));
    // How many sources still to come land under each name: only while one does can a source meet
    // the files of an earlier one.
    std::unordered_map<std::string, std::size_t> to_come;
    for (const auto& source : job.sources)
        ++to_come[target_name(source)];
    for (const auto& source : job.sources) {
        bool again = --to_come[target_name(source)] > 0;
        context.note = again ? TransferContext::Note::Written : TransferContext::Note::Nothing;
        if (auto member = archive::split_archive_path(source))
            TRY(transfer_archive_source(*member, job, context, progress));
        else
            TRY(transfer_local_source(source, job, context, progress));
    }
    return {};
}

void run_local_transfer(const LocalJob& job, TransferEvents& events, Clock clock) {
    TransferContext context;
    context.cancel = job.cancel;
    context.decisions = job.decisions;
    ProgressThrottle throttle(job.id, job.total_files, job.total_bytes, events, std::move(clock),
                              kLocalProgressInterval);
    Progress progress = [&throttle](TransferContext& c, const std::string& current) {
        throttle.emit_progress(c, current);
    };
    Result<void> outcome;
    try {
        auto decoded = with_files(job);
        outcome = decoded ? transfer_sources(*decoded, context, progress) : Result<void>(fail(decoded.error()));
    } catch (const std::exception&) {
        // Out of memory and the like: the job still ends with its one event.
        outcome = fail("background task failed");
    }
    events.done(done_event(job.id, outcome, context.skipped));
}

} // namespace qv::xfer
