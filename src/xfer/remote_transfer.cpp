// Transfers that name a connection: the job's paths become places served by their connections'
// storages, and the one runner does the rest.
#include "xfer/remote_transfer.hpp"

#include "base/cancel.hpp"
#include "base/remote_path.hpp"
#include "conn/remote.hpp"
#include "xfer/plan.hpp"
#include "xfer/sources.hpp"

namespace qv::xfer {

namespace {

// Resolves every path of one job, opening each connection once, and keeps the storage of each.
class JobResolver {
  public:
    JobResolver(const Connections& connections, JobStorages& storages)
        : m_resolver(connections.config_dir, connections.registry), m_storages(storages) {}

    Result<Place> place_of(const std::string& text) {
        // Local paths and archive members are served by the job's own storages, as a local job's are.
        if (!is_remote_path(text))
            return text.empty() ? Place{} : parse_place(text);
        auto resolved = TRY(m_resolver.resolve(text));
        m_storages.add(resolved.place, resolved.storage);
        m_opened.push_back(resolved);
        return std::move(resolved.place);
    }

    // A connection whose transport failed, or whose request a cancel may have cut off, is opened
    // afresh by the next job.
    void note_failure(const Error& error) {
        for (const auto& resolved : m_opened)
            m_resolver.note_failure(resolved, error);
    }

  private:
    conn::Resolver m_resolver;
    JobStorages& m_storages;
    std::vector<conn::Resolved> m_opened;
};

} // namespace

Result<TransferPlan> plan_remote(const std::vector<std::string>& sources, const std::string& dest_dir,
                                 const Connections& connections) {
    JobStorages storages;
    JobResolver resolver(connections, storages);
    auto planned = [&]() -> Result<TransferPlan> {
        auto dest = TRY(resolver.place_of(dest_dir));
        TransferPlan plan;
        plan.remote = true;
        for (const auto& text : sources) {
            auto source = TRY(resolver.place_of(text));
            TRY(plan_source(source, dest, storages, plan, FolderTargets::Pass));
        }
        // A remote conflict names its file only: the dialog shows no sizes or times for it, as a
        // server's figures may be missing or rounded.
        for (auto& conflict : plan.conflicts) {
            conflict.is_dir = false;
            conflict.src_size = conflict.src_mtime_ms = conflict.dest_size = conflict.dest_mtime_ms = 0;
        }
        return plan;
    }();
    if (!planned) {
        resolver.note_failure(planned.error());
        return fail(name_text(planned.error().message()));
    }
    return planned;
}

void run_remote_transfer(const TransferJob& job, TransferEvents& events, Clock clock,
                         const Connections& connections) {
    run_job(job, events, std::move(clock), kRemoteProgressInterval,
            [&](TransferContext& context, const Progress& progress) -> Result<void> {
                context.last_number = kLastKeepBothNumber;
                // Every request of the job, down in the protocol libraries, stops when it is cancelled.
                CancelScope cancel_scope(context.cancel);
                JobStorages storages;
                JobResolver resolver(connections, storages);
                auto done = [&]() -> Result<void> {
                    auto dest = TRY(resolver.place_of(job.dest_dir));
                    std::vector<Place> sources;
                    for (const auto& text : job.sources)
                        sources.push_back(TRY(resolver.place_of(text)));
                    TRY(transfer_places(job, sources, dest, storages, context, progress));
                    // NOTE: a cancel that came after the last check still ends the job as a cancel:
                    // the page never hears "done" for a job the user stopped.
                    if (context.cancel->load())
                        return fail(Error::cancelled());
                    return {};
                }();
                if (!done)
                    resolver.note_failure(done.error());
                // NOTE: a request cut off by the cancel may fail with the transport's own text.
                if (!done && context.cancel->load())
                    return fail(Error::cancelled());
                return done;
            });
}

} // namespace qv::xfer
