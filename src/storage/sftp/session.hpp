// An SFTP session over SSH: opened with the host-key check and one login method, then shared by
// every task that uses the connection, one request at a time.
#pragma once

#include "base/error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qv::sftp {

// What opening a session needs. The secret (the key's passphrase when `key_path` is set, else the
// password) is wiped when the settings go.
struct SftpSettings {
    std::string host;
    std::uint16_t port = 0; // 0: 22
    std::string user;
    std::string key_path; // empty: password login only
    bool trust_new_host = false;
    std::string secret;
    // The longest wait for the server while opening: connecting, and each step of the handshake
    // and login.
    std::chrono::milliseconds open_limit{10000};
    // The longest wait for the answer to one request once the session is open.
    std::chrono::milliseconds request_limit{10000};

    SftpSettings() = default;
    SftpSettings(const SftpSettings&) = delete;
    SftpSettings& operator=(const SftpSettings&) = delete;
    SftpSettings(SftpSettings&&) = default;
    SftpSettings& operator=(SftpSettings&&) = default;
    ~SftpSettings();
};

enum class FileType { File, Folder, Link, Other, Unknown };

struct Attributes {
    FileType type = FileType::Unknown;
    std::uint64_t size = 0;     // 0 when the server gives none
    std::uint64_t mtime_ms = 0; // 0 when the server gives none
};

struct DirEntry {
    std::string name; // bytes, as the server sends them
    Attributes attributes;
};

enum class Links { Follow, Keep };

class Session;

// A file open on the server. Closed when it goes.
class RemoteFile {
  public:
    RemoteFile(RemoteFile&&) = delete;
    RemoteFile(const RemoteFile&) = delete;
    ~RemoteFile();

    // Fills `out` from `offset` with several requests in flight; short only at the end of the file.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out);
    // Appends at the end of what this handle wrote, in requests of at most 64 KiB.
    Result<void> write(std::span<const std::byte> data);
    // Closes the handle now and answers what the server says to it.
    Result<void> close();

  private:
    friend class Session;
    struct Handle;
    RemoteFile(std::shared_ptr<Session> session, Handle* handle)
        : m_session(std::move(session)), m_handle(handle) {}
    std::shared_ptr<Session> m_session;
    Handle* m_handle;
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The entries of one folder in the server's order, "." and ".." left out.
    Result<std::vector<DirEntry>> list(const std::string& path);
    Result<Attributes> stat(const std::string& path, Links links);
    Result<void> make_dir(const std::string& path, mode_t mode);
    Result<void> remove_dir(const std::string& path);
    Result<void> remove_file(const std::string& path);
    // Replaces what is at `to` in one step where the server renames the POSIX way (see below);
    // elsewhere the server decides, and most refuse when something is there.
    Result<void> rename(const std::string& from, const std::string& to);
    // Whether the server offers "posix-rename@openssh.com", which `rename` then uses.
    bool renames_over_existing();
    // The server's absolute, link-free form of an existing path.
    Result<std::string> real_path(const std::string& path);
    // "<host>:<port>" as the session was opened.
    const std::string& server() const;
    Result<void> set_mode(const std::string& path, mode_t mode);
    Result<std::unique_ptr<RemoteFile>> open_read(const std::string& path);
    // A new file only: refused when something is there already.
    Result<std::unique_ptr<RemoteFile>> create(const std::string& path, mode_t mode);

    // True once the session can no longer be used: a request timed out, or the connection ended.
    // Such a session is dropped, never handed out again.
    bool broken() const;

  private:
    struct State;
    friend class RemoteFile;
    friend Result<std::shared_ptr<Session>> open_sftp(SftpSettings settings);
    explicit Session(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Connects, checks the host key against known_hosts before any credential is sent, logs in with
// the key file or the password (never both), and starts the "sftp" subsystem. Every failure is
// one text, and nothing stays open after it.
Result<std::shared_ptr<Session>> open_sftp(SftpSettings settings);

// The text of a refused host key.
std::string unknown_host_text(const std::string& host, std::uint16_t port);

} // namespace qv::sftp
