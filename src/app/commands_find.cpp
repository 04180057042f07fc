// find_start and find_cancel: searches run on the blocking pool and report through events.
#include "app/commands_find.hpp"

#include "app/command_groups.hpp"

#include <boost/asio/post.hpp>

namespace qv {

namespace {

// Sends a search's events to every window.
class WindowFindEvents final : public find::FindEvents {
public:
    // Only a reference is kept, so the app must outlive every search that reports through this
    // object.
    explicit WindowFindEvents(App& app) : m_app(app) {}
    void hits(const find::FindHits& event) override { m_app.emit("find-hits", event); }
    void progress(const find::FindProgress& event) override { m_app.emit("find-progress", event); }
    void done(const find::FindDone& event) override { m_app.emit("find-done", event); }

private:
    App& m_app;
};

} // namespace

AnswerThen<std::uint64_t> start_find(Finds& finds, const find::Query& query, FindLaunch launch) {
    auto compiled = find::compile_query(query);
    if (!compiled)
        return {std::unexpected(std::move(compiled).error()), {}};
    // Taken after the query has compiled, so a bad query uses up no id.
    std::uint64_t id = finds.next_id();
    // Must come before add(): in the other order the new search would be cancelled with the old
    // ones.
    finds.cancel_all();
    CancelFlag flag = finds.add(id);
    // Shared and const, so copies of the worker closure use one compiled query instead of copying
    // it.
    auto search = std::make_shared<const find::CompiledQuery>(std::move(*compiled));
    // `finds` is held by reference and used after the search ends, so it must outlive the worker.
    // The entry is removed only when find_worker returns, which keeps the id open to find_cancel
    // until then.
    auto worker = [&finds, id, search, flag, events = launch.events, clock = launch.clock] {
        find::find_worker(id, *search, *flag, *events, clock);
        finds.remove(id);
    };
    // Posting is left to the second half of the answer; done here, the first hits could reach the
    // page before it knows the id.
    return {id, [post = std::move(launch.post), worker = std::move(worker)] { post(worker); }};
}

void register_find_commands(CommandTable& table) {
    table.sync("find_start", {"query"},
               [](App& app, Finds& finds, find::Query query) -> AnswerThen<std::uint64_t> {
                   FindLaunch launch{
                       std::make_shared<WindowFindEvents>(app),
                       [] { return std::chrono::steady_clock::now(); },
                       [&app](std::function<void()> work) {
                           // post never runs the work inside the call, so the caller is not held
                           // up by the search.
                           boost::asio::post(app.runtime().blocking(), std::move(work));
                       },
                   };
                   return start_find(finds, query, std::move(launch));
               });
    table.sync("find_cancel", {"id"}, [](Finds& finds, std::uint64_t id) -> Result<void> {
        finds.cancel(id);
        return {};
    });
}

} // namespace qv
