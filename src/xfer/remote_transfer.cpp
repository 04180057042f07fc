// Transfers that name a connection: the job's paths become places served by their connections'
// storages, and the one runner does the rest.
#include "xfer/remote_transfer.hpp"

#include "base/cancel.hpp"
#include "conn/remote.hpp"
#include "storage/layer_error.hpp"
#include "xfer/plan.hpp"
#include "xfer/sources.hpp"

namespace qv::xfer {

namespace {

// A path inside a connection with its repeated "/" and "." pieces taken out, so that one item has
// one text (decision keys, the same-file check). SFTP paths keep their leading "/", or start with
// "./" when they are relative to the login folder.
std::string normal_inner(std::string_view path, conn::BackendKind kind) {
    std::string out;
    for (std::size_t at = 0; at <= path.size();) {
        auto slash = path.find('/', at);
        std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view piece = path.substr(at, end - at);
        at = end + 1;
        if (piece.empty() || piece == ".")
            continue;
        if (!out.empty())
            out += '/';
        out += piece;
    }
    if (kind == conn::BackendKind::Storage)
        return out;
    if (path.starts_with('/'))
        return "/" + out;
    return out.empty() ? "." : "./" + out;
}

// Resolves every path of one job, opening each connection once, and keeps the storage of each.
class Resolver {
  public:
    Resolver(const Connections& connections, JobStorages& storages)
        : m_connections(connections), m_storages(storages) {}

    Result<Place> place_of(const std::string& text) {
        auto location = TRY(conn::resolve_location(m_connections.config_dir, m_connections.registry, text));
        if (location.kind == conn::LocationKind::Local) {
            // Local paths and archive members, parsed as a local job parses them.
            if (text.empty())
                return Place{};
            return parse_place(text);
        }
        Place place = location.place();
        place.inner = normal_inner(place.inner, location.backend.kind);
        m_storages.add(place, location.backend.storage);
        m_opened.push_back(std::move(location));
        return place;
    }

    // A connection whose transport failed, or whose request a cancel may have cut off, is opened
    // afresh by the next job.
    void note_failure(const Error& error) {
        if (!storage::is_transport_failure(error) && !error.is_cancelled())
            return;
        for (const auto& location : m_opened)
            conn::note_failure(m_connections.registry, location, error);
    }

  private:
    const Connections& m_connections;
    JobStorages& m_storages;
    std::vector<conn::Location> m_opened;
};

} // namespace

Result<TransferPlan> plan_remote(const std::vector<std::string>& sources, const std::string& dest_dir,
                                 const Connections& connections) {
    JobStorages storages;
    Resolver resolver(connections, storages);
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
                Resolver resolver(connections, storages);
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
