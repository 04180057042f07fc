// A shell without a window: records events and answers, runs main-thread work inline.
#pragma once

#include "app/app.hpp"
#include "app/commands.hpp"

#include <condition_variable>
#include <mutex>

namespace qv::test {

class RecordingReply final : public Reply {
public:
    void send(Answer answer) override {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
        m_changed.notify_all();
    }
    // Waits for the first answer; fails the wait after a generous bound.
    std::optional<Answer> wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return !m_answers.empty(); });
        if (m_answers.empty())
            return std::nullopt;
        return m_answers.front();
    }
    std::size_t count() {
        std::lock_guard lock(m_mutex);
        return m_answers.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Answer> m_answers;
};

class TestShell final : public Shell {
public:
    struct Event {
        std::string name, payload;
    };
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(m_mutex);
        events.push_back({std::string(event), std::move(payload)});
    }
    void run_on_main(std::function<void()> work) override { work(); }
    Result<std::filesystem::path> config_dir() override { return dir; }
    Result<std::filesystem::path> data_dir() override {
        if (data_dir_failure)
            return fail(*data_dir_failure);
        return dir;
    }
    std::shared_ptr<desktop::WindowServices> window_services() override { return services; }

    // A copy of the events so far, safe to take while workers still emit.
    std::vector<Event> recorded() {
        std::lock_guard lock(m_mutex);
        return events;
    }

    std::filesystem::path dir = std::filesystem::temp_directory_path();
    // Set: the application data folder cannot be resolved, with this text.
    std::optional<std::string> data_dir_failure;
    std::vector<Event> events;
    std::shared_ptr<desktop::WindowServices> services; // none: a run without a window

private:
    std::mutex m_mutex;
};

// A whole application without a window, and a way to call it as the page would.
struct Harness {
    Runtime runtime{2, 2};
    TestShell shell;
    StateObjects state;
    App app{shell, runtime, state};
    CommandTable table;

    struct Outcome {
        bool recognised = false;
        std::optional<Answer> answer;
        std::size_t answers = 0;
    };

    Outcome call(std::string name, std::optional<boost::json::object> args,
                 std::shared_ptr<const CallingWindow> window = std::make_shared<CallingWindow>(CallingWindow{"main"})) {
        auto reply = std::make_shared<RecordingReply>();
        Outcome out;
        out.recognised = table.dispatch_invoke(app, Call{std::move(name), std::move(args), std::move(window), reply});
        if (out.recognised)
            out.answer = reply->wait();
        out.answers = reply->count();
        return out;
    }
};

} // namespace qv::test
