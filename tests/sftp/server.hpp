// The OpenSSH servers that tests/servers/with_sshd.sh started, and a fresh HOME and server folder
// for each test.
#pragma once

#include "storage/sftp/session.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

namespace fs = std::filesystem;

// Gives each SFTP test a clean setting against servers that are already running. Setup reads ports
// and credentials from the fixture folder, points HOME at a new temporary folder with a
// known_hosts file, and makes a server-side folder owned by the login user. Tests then build
// settings or open a session, and may freeze server processes to imitate a stall. Teardown wakes
// those processes before it deletes the folders and restores HOME.
inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    // If the file did not open, nothing is inserted and the result is an empty string, not an
    // error.
    out << in.rdbuf();
    return out.str();
}

// Replaces the whole content; the parent folder must exist already, since the stream creates just
// the file.
inline void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string trimmed(std::string text) {
    // Spaces are kept, since they may belong to a password; "ab\r\n" becomes "ab".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Every process below `pid`, children before their own children.
inline std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> out;
    // Processes still to be searched. With children 11 and 12 of 10, and 13 below 11, the result
    // is 11, 12, 13; the starting process is not part of it.
    std::vector<pid_t> todo{pid};
    while (!todo.empty()) {
        pid_t parent = todo.back();
        todo.pop_back();
        // Linux lists children per thread, and this reads the main thread, whose id equals the
        // process id. A process that has ended reads as empty text and adds nothing.
        std::istringstream children(
            read_text("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
        for (pid_t child; children >> child;) {
            out.push_back(child);
            todo.push_back(child);
        }
    }
    return out;
}

class SshServer : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* dir = std::getenv("QV_SSHD_DIR");
        ASSERT_NE(dir, nullptr) << "run through tests/servers/with_sshd.sh";
        m_dir = dir;
        // A missing or empty fixture makes stoi throw, which fails the test here and not later at
        // connecting.
        port = static_cast<std::uint16_t>(std::stoi(fixture("port")));
        bare_port = static_cast<std::uint16_t>(std::stoi(fixture("bare_port")));
        user = fixture("user");
        password = fixture("password");
        passphrase = fixture("key_passphrase");

        // A writable array, because mkdtemp puts the final name into it.
        char home_template[] = "/tmp/qv-sftp-home.XXXXXX";
        ASSERT_NE(::mkdtemp(home_template), nullptr);
        home = home_template;
        fs::create_directories(home / ".ssh");
        if (const char* old = std::getenv("HOME"))
            m_old_home = old;
        setenv("HOME", home.c_str(), 1);
        // The test starts with the server's scanned keys on record; tests of refusal replace this
        // file.
        known_hosts(read_text(m_dir / "known_hosts_scanned"));

        // A folder of this test's own in the user's home, which the user owns.
        const struct passwd* entry = ::getpwnam(user.c_str());
        ASSERT_NE(entry, nullptr);
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
        // The process id separates parallel runs and the counter separates tests within one, as in
        // "t-1234-0" and "t-1234-1".
        folder = fs::path(trimmed(fixture("home"))) /
                 ("t-" + std::to_string(::getpid()) + "-" + std::to_string(s_count++));
        // An earlier run with the same process id may have left a folder of this name.
        fs::remove_all(folder);
        fs::create_directories(folder);
        give_to_user(folder);
    }

    void TearDown() override {
        for (pid_t p : m_stopped)
            ::kill(p, SIGCONT);
        // The overloads with an error code do not throw on a failed removal, so HOME is still
        // restored below.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove_all(home, ignored);
        if (m_old_home)
            setenv("HOME", m_old_home->c_str(), 1);
        else
            unsetenv("HOME");
    }

    std::string fixture(const char* name) const { return trimmed(read_text(m_dir / name)); }
    fs::path fixture_path(const char* name) const { return m_dir / name; }
    std::string fixture_key(const char* name) const {
        auto text = read_text(m_dir / name);
        // Takes the second field of a public key line: in "t K c" the spaces are at 1 and 3, so
        // one character from 2 is taken. Without a comment field the length runs past the end,
        // substr stops there, and trimming removes the newline.
        auto space = text.find(' ');
        return trimmed(text.substr(space + 1, text.find(' ', space + 1) - space - 1));
    }

    void known_hosts(std::string_view text) const { write_text(home / ".ssh" / "known_hosts", text); }

    // Files made here as root, handed to the test user so that the server may change them.
    void give_to_user(const fs::path& top) const {
        (void)::lchown(top.c_str(), m_uid, m_gid);
        // The status of the link itself is asked for, so a link to a folder ends here and its
        // target keeps its owner.
        if (!fs::is_directory(fs::symlink_status(top)))
            return;
        for (const auto& entry : fs::recursive_directory_iterator(top))
            (void)::lchown(entry.path().c_str(), m_uid, m_gid);
    }
    fs::path make_file(const std::string& relative, std::string_view content) const {
        auto path = folder / relative;
        fs::create_directories(path.parent_path());
        write_text(path, content);
        // The whole folder is handed over, since parent folders may have just been created too.
        give_to_user(folder);
        return path;
    }

    sftp::SftpSettings with_password(std::string secret) const {
        sftp::SftpSettings settings;
        settings.host = "127.0.0.1";
        settings.port = port;
        settings.user = user;
        settings.secret = std::move(secret);
        return settings;
    }
    sftp::SftpSettings with_key(std::string key_path, std::string secret) const {
        auto settings = with_password(std::move(secret));
        settings.key_path = std::move(key_path);
        return settings;
    }

    // Returns null after recording the failure, so callers must check the pointer before using it.
    std::shared_ptr<sftp::Session> open() const {
        auto session = sftp::open_sftp(with_password(password));
        if (!session)
            ADD_FAILURE() << session.error().message();
        return session ? *session : nullptr;
    }

    // Stops a server (and what serves its open connections) until the test ends.
    void stop_server(const char* pid_fixture, bool with_listener) {
        pid_t listener = std::stoi(fixture(pid_fixture));
        // Collected before the first signal. Without the listener, just the processes below it are
        // frozen.
        std::vector<pid_t> pids = descendants(listener);
        if (with_listener)
            pids.push_back(listener);
        for (pid_t p : pids) {
            ::kill(p, SIGSTOP);
            // Remembered so that teardown can wake them; otherwise later tests would meet a frozen
            // server.
            m_stopped.push_back(p);
        }
    }

    std::uint16_t port = 0;
    std::uint16_t bare_port = 0;
    std::string user, password, passphrase;
    fs::path home;
    fs::path folder;

  private:
    fs::path m_dir;
    std::optional<std::string> m_old_home;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::vector<pid_t> m_stopped;
    // Static because GoogleTest builds a new fixture object for each test, and a plain member
    // would restart at 0.
    static inline int s_count = 0;
};

} // namespace qv::test
