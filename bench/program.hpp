// The whole command table without a window, for benchmarks that time commands as the page calls them.
#pragma once

#include "app/app.hpp"
#include "app/command_groups.hpp"
#include "app/commands.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace bench {

// Events are dropped, so this shell suits commands whose result comes back in their reply. Work
// meant for the main thread runs at once on the calling thread, as there is no window loop to
// queue it on.
class QuietShell final : public qv::Shell {
  public:
    void emit(std::string_view, std::string) override {}
    void run_on_main(std::function<void()> work) override { work(); }
    qv::Result<std::filesystem::path> config_dir() override { return std::filesystem::temp_directory_path(); }
    qv::Result<std::filesystem::path> data_dir() override { return std::filesystem::temp_directory_path(); }
};

// Holds one answer. It works whether send comes before or after wait, because the wait tests for a
// stored answer before it sleeps.
class WaitingReply final : public qv::Reply {
  public:
    void send(qv::Answer answer) override {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
        m_done.notify_all();
    }
    qv::Answer wait() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_answer.has_value(); });
        return *m_answer;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::optional<qv::Answer> m_answer;
};

// `app` refers to the shell, runtime and state, so these must be declared before it.
struct Program {
    QuietShell shell;
    qv::Runtime runtime;
    qv::StateObjects state;
    qv::App app{shell, runtime, state};
    qv::CommandTable table;
    Program() { qv::register_fs_commands(table); }

    // Turns a command into a blocking call: it returns once the reply is sent, and would wait
    // forever for a command that never replies.
    qv::Answer call(const std::string& name, boost::json::object args) {
        auto reply = std::make_shared<WaitingReply>();
        table.dispatch_invoke(app, qv::Call{name, std::move(args), nullptr, reply});
        return reply->wait();
    }
};

} // namespace bench
