// plan_transfer, start_transfer and cancel_transfer: copies and moves run as jobs that report by events.
// NOTE: GCC 12 takes the id answered through AnswerThen for possibly uninitialised once the answer is
// moved into the reply (a false -Wmaybe-uninitialized inside Boost.JSON); the flag it reports is off
// for this file alone.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "app/remote_work.hpp"
#include "xfer/local_transfer.hpp"
#include "xfer/plan.hpp"
#include "xfer/remote_transfer.hpp"
#include "xfer/sources.hpp"

#include <boost/asio/post.hpp>

#include <chrono>

namespace qv {

namespace {

// Sends a job's events to every window.
class WindowTransferEvents final : public xfer::TransferEvents {
  public:
    explicit WindowTransferEvents(App& app) : m_app(app) {}
    void progress(const xfer::TransferProgress& event) override { m_app.emit("transfer-progress", event); }
    void done(const xfer::TransferDone& event) override { m_app.emit("transfer-done", event); }

  private:
    App& m_app;
};

} // namespace

// The walk reads whole trees and asks servers: on the blocking pool, so neither a slow disk nor a
// slow server holds an async worker. A request that names a connection is planned over the places
// of its connections, local paths included.
// NOTE: the work is a named local, not a temporary inside co_await: see Runtime::on_blocking.
static Task<xfer::TransferPlan> plan_on_blocking_pool(App& app, std::vector<std::string> sources,
                                                      std::string dest_dir) {
    if (xfer::is_remote_request(sources, dest_dir)) {
        auto remote = [sources = std::move(sources), dest_dir = std::move(dest_dir)](
                          const std::filesystem::path& config_dir, Registry& registry) {
            return xfer::plan_remote(sources, dest_dir, xfer::Connections{config_dir, registry});
        };
        co_return co_await on_remote<xfer::TransferPlan>(app, std::move(remote));
    }
    auto work = [sources = std::move(sources), dest_dir = std::move(dest_dir)] {
        return xfer::plan_local(sources, dest_dir);
    };
    co_return co_await app.runtime().on_blocking(std::move(work));
}

// Registers the job and answers its id; the job starts only once the answer has gone, so the page
// knows the id before the job's first event.
static AnswerThen<std::uint64_t> start_transfer(App& app, Transfers& transfers, xfer::TransferJob job) {
    job.id = transfers.next_id();
    job.cancel = transfers.add(job.id);
    AnswerThen<std::uint64_t> started{job.id, {}};
    auto events = std::make_shared<WindowTransferEvents>(app);
    auto now = [] { return std::chrono::steady_clock::now(); };
    // NOTE: a remote job blocks on its servers as a local one does on its disks: both run on the
    // blocking pool. The job leaves the table as it ends, so a long session does not keep every flag
    // it made.
    std::function<void()> run;
    if (xfer::is_remote_request(job.sources, job.dest_dir)) {
        auto dir = connections_folder(app);
        if (!dir) {
            xfer::TransferDone refused{job.id, false, false, dir.error().message(), 0};
            transfers.remove(job.id);
            started.then = [events, refused] { events->done(refused); };
            return started;
        }
        run = [job = std::move(job), events, &transfers, now, dir = std::move(*dir), registry = app.registry()] {
            xfer::run_remote_transfer(job, *events, now, xfer::Connections{dir, *registry});
            transfers.remove(job.id);
        };
    } else {
        run = [job = std::move(job), events, &transfers, now] {
            xfer::run_local_transfer(job, *events, now);
            transfers.remove(job.id);
        };
    }
    started.then = [&app, run = std::move(run)] { boost::asio::post(app.runtime().blocking(), run); };
    return started;
}

void register_transfer_commands(CommandTable& table) {
    table.async("plan_transfer", {"sources", "destDir"},
                [](App& app, std::vector<std::string> sources, std::string dest_dir) {
                    return plan_on_blocking_pool(app, std::move(sources), std::move(dest_dir));
                });
    table.sync("start_transfer", {"op", "sources", "destDir", "decisions", "totalFiles", "totalBytes"},
               [](App& app, Transfers& transfers, std::string op, std::vector<std::string> sources,
                  std::string dest_dir, std::map<std::string, std::string> decisions,
                  std::uint64_t total_files, std::uint64_t total_bytes) {
                   xfer::TransferJob job;
                   job.op = xfer::operation_from_text(op);
                   job.sources = std::move(sources);
                   job.dest_dir = std::move(dest_dir);
                   for (const auto& [target, decision] : decisions)
                       job.decisions.emplace(target, xfer::decision_from_text(decision));
                   job.total_files = total_files;
                   job.total_bytes = total_bytes;
                   return start_transfer(app, transfers, std::move(job));
               });
    table.sync("cancel_transfer", {"id"}, [](Transfers& transfers, std::uint64_t id) -> Result<void> {
        transfers.cancel(id);
        return {};
    });
}

} // namespace qv
