// Starting helper programs from a test: openssl, the HTTPS server, the restart probe.
#pragma once

#include "platform/posix.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

struct Child {
    pid_t pid = -1;
    posix::Fd out; // the child's standard output, when captured
    posix::Fd in;  // the child's standard input, when given; closing it tells the child to stop
};

enum class Output { Inherit, Capture };
enum class Input { Inherit, Pipe };

inline Child spawn(const std::vector<std::string>& args, Output output, Input input = Input::Inherit) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Both ends close on exec: only the child's own descriptor 0 or 1 stays open in it.
    int out_fds[2] = {-1, -1}, in_fds[2] = {-1, -1};
    if ((output == Output::Capture && ::pipe2(out_fds, O_CLOEXEC) != 0) ||
        (input == Input::Pipe && ::pipe2(in_fds, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::Capture)
        posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
    if (input == Input::Pipe)
        posix_spawn_file_actions_adddup2(&actions, in_fds[0], STDIN_FILENO);
    Child child;
    int status = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output == Output::Capture) {
        ::close(out_fds[1]);
        child.out = posix::Fd(out_fds[0]);
    }
    if (input == Input::Pipe) {
        ::close(in_fds[0]);
        child.in = posix::Fd(in_fds[1]);
    }
    if (status != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return child;
}

// The exit status, or -1 when the child did not exit normally.
inline int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

inline std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

inline int run(const std::vector<std::string>& args) {
    return wait_for(spawn(args, Output::Inherit).pid);
}

// A server of the test's own, started from `args` and ready once 127.0.0.1:`port` takes
// connections; killed (stopped or not) when the test is done with it.
class ServerProcess {
  public:
    ServerProcess(const std::vector<std::string>& args, const std::string& port) {
        m_pid = spawn(args, Output::Inherit).pid;
        std::string probe = "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + port + "' 2>/dev/null";
        for (int i = 0; i < 200; ++i) {
            if (std::system(probe.c_str()) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill();
        throw std::runtime_error(args[0] + " took no connections on port " + port);
    }
    ~ServerProcess() { kill(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void kill() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGKILL);
        wait_for(m_pid);
        m_pid = -1;
    }

  private:
    pid_t m_pid = -1;
};

// An rclone WebDAV server of the test's own serving `root` on `port`, with the login of the suite's
// WebDAV servers (qv / "dav pw") and no folder cache, so that what is on disk is what it lists.
inline ServerProcess rclone_webdav(const std::string& root, const std::string& port) {
    return ServerProcess({"/usr/bin/rclone", "serve", "webdav", root, "--addr", "127.0.0.1:" + port, "--user", "qv",
                          "--pass", "dav pw", "--dir-cache-time", "0s", "--config", "/dev/null"},
                         port);
}

} // namespace qv::test
