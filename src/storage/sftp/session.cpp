// Opening an SFTP session over libssh and the requests on it, each bounded in time by a watchdog
// that ends the connection when the server stops answering.
#include "storage/sftp/session.hpp"

#include "base/cancel.hpp"
#include "platform/posix.hpp"
#include "storage/sftp/host_keys.hpp"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace qv::sftp {

namespace {

constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::uint32_t kReadChunk = 64 * 1024;
// With 64 KiB per read, up to 4 MiB can be on its way at once, so the speed of a large read does
// not hang on one round trip per chunk.
constexpr std::size_t kReadsInFlight = 64;

// explicit_bzero is used because a plain memset on memory about to be dropped may be optimised
// away. It must run before clear(), since it covers only the current size().
void wipe(std::string& text) {
    explicit_bzero(text.data(), text.size());
    text.clear();
}

// Sessions may be opened from several threads at once; call_once lets one of them run ssh_init
// while the others wait for it to finish.
void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

struct SshDeleter {
    void operator()(ssh_session s) const {
        ssh_disconnect(s);
        ssh_free(s);
    }
};
struct KeyDeleter {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
struct SftpDeleter {
    void operator()(sftp_session s) const { sftp_free(s); }
};
struct AttributesDeleter {
    void operator()(sftp_attributes a) const { sftp_attributes_free(a); }
};
using SshPtr = std::unique_ptr<ssh_session_struct, SshDeleter>;
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyDeleter>;
using SftpPtr = std::unique_ptr<sftp_session_struct, SftpDeleter>;
using AttributesPtr = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;

// Ends the connection's socket when an armed wait outlives its limit, or the job it runs for is
// cancelled, so the blocked libssh call returns with an error instead of waiting for ever.
class Watchdog {
  public:
    // The thread starts inside the constructor and uses the other members at once, which is why
    // m_thread is declared last: everything it reads is initialised by then.
    Watchdog() : m_thread([this] { run(); }) {}
    ~Watchdog() {
        {
            // The flag is set under the lock so the thread cannot check it, miss the notify and
            // then sleep for good, which would leave join() waiting.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    // Starts the clock for one blocking step. The notify makes a sleeping thread work out its wake
    // time again from the new deadline and cancel flag; without it an idle thread would never look
    // at them.
    void arm(int fd, std::chrono::milliseconds limit, CancelFlag cancel) {
        {
            std::lock_guard lock(m_mutex);
            m_fd = fd;
            m_deadline = std::chrono::steady_clock::now() + limit;
            m_cancel = std::move(cancel);
        }
        m_wake.notify_one();
    }
    // No notify is needed: the thread wakes at the time it had planned, finds no deadline and goes
    // idle. As the socket is shut down under the same mutex, no shutdown can follow once this has
    // returned.
    void disarm() {
        std::lock_guard lock(m_mutex);
        m_deadline.reset();
        m_cancel.reset();
    }
    bool fired() {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }
    bool cancelled() {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

  private:
    // NOTE: a cancel is looked for this often while a request waits on the server.
    static constexpr std::chrono::milliseconds kCancelCheck{100};

    // Sleeps without limit while nothing is armed, else until the deadline or the next cancel
    // check, whichever is sooner. With a 10 s limit and a cancel flag it wakes about every 100 ms,
    // so a cancel is acted on long before the deadline. After cutting the socket it goes back to
    // idle and the outcome stays readable through fired() and cancelled().
    void run() {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (!m_deadline) {
                m_wake.wait(lock);
                continue;
            }
            // Copied, because the wait below releases the mutex and disarm() may clear m_deadline
            // meanwhile.
            auto deadline = *m_deadline;
            auto wake = m_cancel ? std::min(deadline, std::chrono::steady_clock::now() + kCancelCheck) : deadline;
            m_wake.wait_until(lock, wake);
            // The step may have ended during the wait, in which case there is nothing left to cut.
            if (!m_deadline)
                continue;
            bool cancelled = m_cancel && m_cancel->load();
            // Compares with the current m_deadline, not the copy taken before the wait: a new step
            // may have been armed meanwhile, and its later deadline must count. This also absorbs
            // spurious wake-ups.
            if (!cancelled && std::chrono::steady_clock::now() < *m_deadline)
                continue;
            // A cancel wins when both apply, so at most one of the two flags is set. They are
            // written before the socket is shut down, so the libssh call that fails because of it
            // already finds the cause recorded.
            m_fired = !cancelled;
            m_cancelled = cancelled;
            m_deadline.reset();
            m_cancel.reset();
            (void)posix::shutdown_socket(m_fd);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    CancelFlag m_cancel;
    int m_fd = -1;
    bool m_fired = false;
    bool m_cancelled = false;
    bool m_stop = false;
    std::thread m_thread;
};

const char* status_name(int code) {
    switch (code) {
    case SSH_FX_OK:
        return "Ok";
    case SSH_FX_EOF:
        return "Eof";
    case SSH_FX_NO_SUCH_FILE:
        return "No such file";
    case SSH_FX_PERMISSION_DENIED:
        return "Permission denied";
    case SSH_FX_FAILURE:
        return "Failure";
    case SSH_FX_BAD_MESSAGE:
        return "Bad message";
    case SSH_FX_NO_CONNECTION:
        return "No connection";
    case SSH_FX_CONNECTION_LOST:
        return "Connection lost";
    case SSH_FX_OP_UNSUPPORTED:
        return "Operation unsupported";
    default:
        return nullptr;
    }
}

// Only these two statuses get an errno value; 0 leaves the text as the sole account of the
// failure.
int status_os_code(int code) {
    switch (code) {
    case SSH_FX_NO_SUCH_FILE:
        return ENOENT;
    case SSH_FX_PERMISSION_DENIED:
        return EACCES;
    default:
        return 0;
    }
}

// libssh words a status reply as "SFTP server: <message>"; the server's message is the part wanted.
std::string server_message(ssh_session ssh, int code) {
    // When libssh's text lacks the prefix, the status name stands in. That is never null here, as
    // request_failure() calls this only for codes status_name() knows.
    std::string_view text = ssh_get_error(ssh);
    constexpr std::string_view kPrefix = "SFTP server: ";
    if (text.starts_with(kPrefix))
        return std::string(text.substr(kPrefix.size()));
    return status_name(code);
}

Attributes attributes_of(const sftp_attributes_struct& raw) {
    Attributes out;
    switch (raw.type) {
    case SSH_FILEXFER_TYPE_REGULAR:
        out.type = FileType::File;
        break;
    case SSH_FILEXFER_TYPE_DIRECTORY:
        out.type = FileType::Folder;
        break;
    case SSH_FILEXFER_TYPE_SYMLINK:
        out.type = FileType::Link;
        break;
    case SSH_FILEXFER_TYPE_SPECIAL:
        out.type = FileType::Other;
        break;
    default:
        out.type = FileType::Unknown;
        break;
    }
    // The flags say which fields the server really sent; a field without its flag keeps the
    // default 0.
    if (raw.flags & SSH_FILEXFER_ATTR_SIZE)
        out.size = raw.size;
    // Seconds become milliseconds. The cast comes first because the product outgrows 32 bits:
    // 1,700,000,000 s gives 1,700,000,000,000 ms.
    if (raw.flags & SSH_FILEXFER_ATTR_ACMODTIME)
        out.mtime_ms = static_cast<std::uint64_t>(raw.mtime) * 1000;
    return out;
}

} // namespace

// Covers every way out of open_sftp(), including the early returns before its own wipe of the
// secret.
SftpSettings::~SftpSettings() {
    wipe(secret);
}

// Everything a session owns. Members are destroyed in reverse order, and that order matters: the
// watchdog thread is joined first, while the socket still exists, then the SFTP part is freed, and
// last the SSH session it runs on.
struct Session::State {
    explicit State(std::chrono::milliseconds limit) : limit(limit) {}

    std::mutex mutex; // libssh sessions are not thread-safe: one request at a time
    std::chrono::milliseconds limit;
    SshPtr ssh;
    SftpPtr sftp;
    Watchdog watchdog;
    // Atomic so that Session::broken() can read it without the mutex, and so without waiting
    // behind a request that is still running. Once set it is never cleared.
    std::atomic<bool> broken{false};
    std::string server; // "<host>:<port>"

    // Runs one step with the watchdog armed; the caller holds the mutex.
    template <class F> auto bounded(F&& step) {
        // The descriptor is fetched anew for each step, and the cancel flag is that of the job
        // running now, since tasks with different jobs share the session.
        watchdog.arm(ssh_get_fd(ssh.get()), limit, current_cancel());
        auto result = step();
        watchdog.disarm();
        return result;
    }

    // The failure of every request on a session that can no longer be used.
    Error ended_error() {
        // The watchdog's flags outlast the request that set them, so later requests on the ended
        // session report the same cause as the first.
        if (watchdog.cancelled())
            return cancelled_error();
        if (watchdog.fired())
            return Error("Timeout", ETIMEDOUT);
        return Error("I/O: the connection has ended", ECONNABORTED);
    }

    // NOTE: the connection was cut mid-request, so the session ends like a lost connection and is
    // opened afresh next time; the job that cancelled says "cancelled", not this text.
    static Error cancelled_error() { return Error("I/O: the request was cancelled", ECONNABORTED); }

    // The text of the request that just failed; a cancel, a time-out or a lost channel ends the session.
    Error request_failure() {
        // The watchdog is asked first: its shutdown also makes the connection look lost, and the
        // check further down would then report a plain I/O error in place of the cancel or
        // time-out.
        if (watchdog.cancelled()) {
            broken = true;
            return cancelled_error();
        }
        if (watchdog.fired()) {
            broken = true;
            return Error("Timeout", ETIMEDOUT);
        }
        // The test for a null sftp must stay ahead of the channel checks, which dereference it.
        // Beyond this point the connection still works, so the failure belongs to the one request
        // and the session stays usable.
        if (!ssh_is_connected(ssh.get()) || !sftp || ssh_channel_is_closed(sftp->channel) ||
            ssh_channel_is_eof(sftp->channel)) {
            broken = true;
            return Error(std::string("I/O: ") + ssh_get_error(ssh.get()), ECONNABORTED);
        }
        int code = sftp_get_error(sftp.get());
        // A refusal reads as name, then server text, such as "Permission denied: <message>" with
        // EACCES. A code without a name, or SSH_FX_OK, means the error did not come from a status
        // reply, so libssh's own text is used.
        if (const char* name = status_name(code); name && code != SSH_FX_OK)
            return Error(std::string(name) + ": " + server_message(ssh.get(), code), status_os_code(code));
        return Error(ssh_get_error(ssh.get()));
    }

    // Runs one request under the lock, its failure turned into the client's text.
    template <class F> auto request(F&& body) -> decltype(body()) {
        // Bodies run with the mutex held and must not call another Session or RemoteFile method
        // that takes it. One deadline spans the whole body, however many replies it waits for.
        std::lock_guard lock(mutex);
        // Checked under the lock, so a request that queued behind the one that broke the session
        // is turned away before it touches libssh.
        if (broken)
            return fail(ended_error());
        // Clears the status of an earlier request, which request_failure() could otherwise report
        // as the reason for this one.
        sftp->errnum = 0;
        return bounded(body);
    }

    // A request that answers only a status.
    template <class F> Result<void> status_request(F&& call) {
        return request([&]() -> Result<void> {
            if (call(sftp.get()) != SSH_OK)
                return fail(request_failure());
            return {};
        });
    }
};

// The pointer is null once the file is closed, which makes a second close() a no-op.
struct RemoteFile::Handle {
    sftp_file file = nullptr;
};

Session::Session(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Defined here because State is only declared in the header, and unique_ptr needs the complete
// type to delete it.
Session::~Session() = default;

bool Session::broken() const {
    return m_state->broken;
}

Result<std::vector<DirEntry>> Session::list(const std::string& path) {
    auto& s = *m_state;
    return s.request([&]() -> Result<std::vector<DirEntry>> {
        sftp_dir dir = sftp_opendir(s.sftp.get(), path.c_str());
        if (!dir)
            return fail(s.request_failure());
        std::vector<DirEntry> entries;
        // Each entry is freed at the end of its turn. A null ends the loop both at the end of the
        // folder and on an error.
        while (AttributesPtr raw{sftp_readdir(s.sftp.get(), dir)}) {
            std::string name = raw->name ? raw->name : "";
            if (name == "." || name == "..")
                continue;
            entries.push_back({std::move(name), attributes_of(*raw)});
        }
        // Tells the two apart, so that a listing cut short is reported as a failure and not
        // returned as a complete one. The error is taken before sftp_closedir, whose own exchange
        // with the server could replace it.
        if (!sftp_dir_eof(dir)) {
            auto error = s.request_failure();
            sftp_closedir(dir);
            return fail(std::move(error));
        }
        sftp_closedir(dir);
        return entries;
    });
}

Result<Attributes> Session::stat(const std::string& path, Links links) {
    auto& s = *m_state;
    return s.request([&]() -> Result<Attributes> {
        AttributesPtr raw{links == Links::Follow ? sftp_stat(s.sftp.get(), path.c_str())
                                                 : sftp_lstat(s.sftp.get(), path.c_str())};
        if (!raw)
            return fail(s.request_failure());
        return attributes_of(*raw);
    });
}

Result<void> Session::make_dir(const std::string& path, mode_t mode) {
    return m_state->status_request([&](sftp_session sftp) { return sftp_mkdir(sftp, path.c_str(), mode); });
}

Result<void> Session::remove_dir(const std::string& path) {
    return m_state->status_request([&](sftp_session sftp) { return sftp_rmdir(sftp, path.c_str()); });
}

Result<void> Session::remove_file(const std::string& path) {
    return m_state->status_request([&](sftp_session sftp) { return sftp_unlink(sftp, path.c_str()); });
}

Result<void> Session::rename(const std::string& from, const std::string& to) {
    return m_state->status_request(
        [&](sftp_session sftp) { return sftp_rename(sftp, from.c_str(), to.c_str()); });
}

// Answers from the extension list received when the session was set up, so no reply is awaited and
// the watchdog is not armed. A broken session answers false.
bool Session::renames_over_existing() {
    auto& s = *m_state;
    std::lock_guard lock(s.mutex);
    return !s.broken && sftp_extension_supported(s.sftp.get(), "posix-rename@openssh.com", "1") == 1;
}

Result<std::string> Session::real_path(const std::string& path) {
    auto& s = *m_state;
    return s.request([&]() -> Result<std::string> {
        char* real = sftp_canonicalize_path(s.sftp.get(), path.c_str());
        if (!real)
            return fail(s.request_failure());
        std::string text(real);
        // The text was allocated by libssh and has to go back through its own free function, once
        // copied.
        ssh_string_free_char(real);
        return text;
    });
}

const std::string& Session::server() const {
    return m_state->server;
}

Result<void> Session::set_mode(const std::string& path, mode_t mode) {
    return m_state->status_request([&](sftp_session sftp) { return sftp_chmod(sftp, path.c_str(), mode); });
}

Result<std::unique_ptr<RemoteFile>> Session::open_read(const std::string& path) {
    auto& s = *m_state;
    auto file = TRY(s.request([&]() -> Result<sftp_file> {
        sftp_file file = sftp_open(s.sftp.get(), path.c_str(), O_RDONLY, 0);
        if (!file)
            return fail(s.request_failure());
        return file;
    }));
    // The file shares ownership of the session, so the connection outlives every open handle even
    // if the caller drops its own pointer first. shared_from_this() relies on open_sftp() having
    // put the session in a shared_ptr.
    return std::unique_ptr<RemoteFile>(new RemoteFile(shared_from_this(), new RemoteFile::Handle{file}));
}

Result<std::unique_ptr<RemoteFile>> Session::create(const std::string& path, mode_t mode) {
    auto& s = *m_state;
    auto file = TRY(s.request([&]() -> Result<sftp_file> {
        // O_EXCL makes the server refuse a path that exists, so nothing already there is truncated
        // or overwritten.
        sftp_file file = sftp_open(s.sftp.get(), path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        if (!file)
            return fail(s.request_failure());
        return file;
    }));
    return std::unique_ptr<RemoteFile>(new RemoteFile(shared_from_this(), new RemoteFile::Handle{file}));
}

RemoteFile::~RemoteFile() {
    (void)close();
    delete m_handle;
}

Result<void> RemoteFile::close() {
    auto& s = *m_session->m_state;
    std::lock_guard lock(s.mutex);
    if (!m_handle->file)
        return {};
    // Taken out of the handle before closing, so the file is not closed twice even if this attempt
    // fails; the destructor calls close() again.
    sftp_file file = std::exchange(m_handle->file, nullptr);
    if (s.broken) {
        // NOTE: nothing can be said to the server any more; only the memory is released.
        sftp_close(file);
        return fail(s.ended_error());
    }
    s.sftp->errnum = 0;
    int rc = s.bounded([&] { return sftp_close(file); });
    if (rc != SSH_NO_ERROR)
        return fail(s.request_failure());
    return {};
}

Result<void> RemoteFile::write(std::span<const std::byte> data) {
    auto& s = *m_session->m_state;
    return s.request([&]() -> Result<void> {
        while (!data.empty()) {
            std::size_t size = std::min(data.size(), kWriteChunk);
            ssize_t written = sftp_write(m_handle->file, data.data(), size);
            if (written <= 0)
                return fail(s.request_failure());
            // libssh may take fewer bytes than offered, so the loop advances by what was written.
            // Empty data succeeds without any write.
            data = data.subspan(static_cast<std::size_t>(written));
        }
        return {};
    });
}

// Keeps a window of requests open and takes the answers in the order sent, so `done` always counts
// an unbroken run of bytes from the start of `out`. Dropped answers may still land in `out` beyond
// that, so only the returned number of bytes is meaningful.
Result<std::size_t> RemoteFile::read_at(std::uint64_t offset, std::span<std::byte> out) {
    auto& s = *m_session->m_state;
    sftp_file file = m_handle->file;
    struct Pending {
        int id;
        std::size_t at;
        std::uint32_t size;
    };
    // Answers that are still on their way are read and dropped, so none is left behind in the
    // session's queue.
    auto drain = [&](std::deque<Pending>& pending) {
        for (const auto& p : pending) {
            // libssh answers 0 without fetching the reply while eof is set, which would leave that
            // reply in the queue.
            file->eof = 0;
            (void)sftp_async_read(file, out.data() + p.at, p.size, static_cast<std::uint32_t>(p.id));
        }
        pending.clear();
    };
    return s.request([&]() -> Result<std::size_t> {
        std::size_t done = 0;
        while (done < out.size()) {
            file->eof = 0;
            // Beginning a read moves the file's offset ahead by the size asked for, so every new
            // round has to be set back to the first byte still missing.
            if (sftp_seek64(file, offset + done) != 0)
                return fail(s.request_failure());
            std::deque<Pending> pending;
            std::size_t next = done;
            auto send_more = [&]() -> bool {
                while (pending.size() < kReadsInFlight && next < out.size()) {
                    auto size =
                        static_cast<std::uint32_t>(std::min<std::size_t>(kReadChunk, out.size() - next));
                    int id = sftp_async_read_begin(file, size);
                    if (id < 0)
                        return false;
                    pending.push_back({id, next, size});
                    next += size;
                }
                return true;
            };
            if (!send_more())
                return fail(s.request_failure());
            bool restart = false;
            while (!pending.empty() && !restart) {
                Pending p = pending.front();
                pending.pop_front();
                int got = sftp_async_read(file, out.data() + p.at, p.size, static_cast<std::uint32_t>(p.id));
                if (got < 0) {
                    // Taken before draining, because the drained replies can overwrite the status
                    // and text. On a broken session there are no more answers to wait for.
                    auto error = s.request_failure();
                    if (!s.broken)
                        drain(pending);
                    return fail(std::move(error));
                }
                done = p.at + static_cast<std::size_t>(got);
                // Zero bytes is the end of the file; requests sent for later offsets can add
                // nothing and are dropped.
                if (got == 0) {
                    drain(pending);
                    return done;
                }
                // For 200,000 bytes the requests are three of 65,536 and one of 3,392. If the
                // second brings only 1,000, `done` is 66,536; the other two answers are dropped,
                // as they would leave a gap, and the next round starts at offset + 66,536.
                if (static_cast<std::uint32_t>(got) < p.size) {
                    // A short answer before the end: ask again from where it stopped.
                    drain(pending);
                    restart = true;
                    continue;
                }
                // Each full answer frees one place in the window, which is refilled at once.
                if (!send_more())
                    return fail(s.request_failure());
            }
        }
        return done;
    });
}

std::string unknown_host_text(const std::string& host, std::uint16_t port) {
    return "UNKNOWN_HOST" + host +
           ": host key is not in ~/.ssh/known_hosts, or does not match the recorded one. Verify the server, "
           "then "
           "run: ssh -p " +
           std::to_string(port) + " " + host;
}

namespace {

Result<void> configure(ssh_session ssh, const SftpSettings& settings, std::uint16_t port,
                       const std::string& where) {
    int no = 0;
    int yes = 1;
    // libssh reads this option through a pointer to unsigned int, so the 16-bit port needs a wider
    // copy.
    unsigned int port_value = port;
    // The limit is split into whole seconds and the rest in microseconds: 10,500 ms gives 10 and
    // 500,000.
    long seconds = static_cast<long>(settings.open_limit.count() / 1000);
    long micros = static_cast<long>(settings.open_limit.count() % 1000 * 1000);
    // NOTE: no ssh config is read, and libssh's own known_hosts files are kept out of the handshake,
    // so the host-key algorithm order never depends on them. Without TCP_NODELAY every write request
    // that ends in a part-filled segment waits for the server's delayed acknowledgement.
    bool ok = ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no) == 0 &&
              ssh_options_set(ssh, SSH_OPTIONS_NODELAY, &yes) == 0 &&
              ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == 0 &&
              ssh_options_set(ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == 0 &&
              ssh_options_set(ssh, SSH_OPTIONS_HOST, settings.host.c_str()) == 0 &&
              ssh_options_set(ssh, SSH_OPTIONS_PORT, &port_value) == 0 &&
              ssh_options_set(ssh, SSH_OPTIONS_USER, settings.user.c_str()) == 0 &&
              ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &seconds) == 0 &&
              ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT_USEC, &micros) == 0;
    if (!ok)
        return fail(where + ": " + ssh_get_error(ssh));
    return {};
}

// Goes through base64 to reach the same type-and-blob form that the known_hosts lookup compares.
Result<PublicKey> server_key(ssh_session ssh, const std::string& where) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(ssh, &raw) != SSH_OK)
        return fail(where + ": " + ssh_get_error(ssh));
    KeyPtr key{raw};
    char* raw_text = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &raw_text) != SSH_OK || !raw_text)
        return fail(where + ": the server's host key cannot be read");
    auto decoded = public_key_from_base64(raw_text);
    ssh_string_free_char(raw_text);
    if (!decoded)
        return fail(where + ": the server's host key cannot be read");
    return std::move(*decoded);
}

Result<KeyPtr> read_private_key(const std::string& path, const std::string& passphrase) {
    auto text = posix::read_file(path);
    if (!text)
        return fail(path + ": " + text.error().message());
    ssh_key raw = nullptr;
    // An empty passphrase is passed as none, and with no callback given an encrypted key then
    // fails here and does not prompt.
    int rc = ssh_pki_import_privkey_base64(text->c_str(), passphrase.empty() ? nullptr : passphrase.c_str(),
                                           nullptr, nullptr, &raw);
    // The key text is wiped before the result is looked at, so a failed import leaves no copy in
    // this buffer either.
    wipe(*text);
    if (rc != SSH_OK || !raw)
        return fail(path + ": the private key cannot be read (wrong passphrase, or not a key file)");
    return KeyPtr{raw};
}

} // namespace

Result<std::shared_ptr<Session>> open_sftp(SftpSettings settings) {
    init_library();
    std::uint16_t port = settings.port == 0 ? 22 : settings.port;
    std::string where = settings.host + ":" + std::to_string(port);
    auto state = std::make_unique<Session::State>(settings.open_limit);
    state->server = where;
    state->ssh.reset(ssh_new());
    if (!state->ssh)
        return fail(where + ": the SSH client cannot start");
    ssh_session ssh = state->ssh.get();
    TRY(configure(ssh, settings, port, where));
    // The watchdog cannot guard this step, as there is no socket to cut until it connects; the
    // time-out options set in configure() bound it.
    if (ssh_connect(ssh) != SSH_OK)
        return fail(where + ": " + ssh_get_error(ssh));

    auto key = TRY(server_key(ssh, where));
    SftpHandler handler{settings.host, port, settings.trust_new_host};
    // Must stay ahead of the login below: a refused server gets neither the password nor a key
    // signature.
    if (!handler.verify_host_key(key))
        return fail(unknown_host_text(settings.host, port));

    int rc = SSH_AUTH_ERROR;
    bool with_key = !settings.key_path.empty();
    if (with_key) {
        auto private_key = TRY(read_private_key(expand_home(settings.key_path), settings.secret));
        rc = state->bounded([&] { return ssh_userauth_publickey(ssh, nullptr, private_key.get()); });
    } else {
        rc = state->bounded([&] { return ssh_userauth_password(ssh, nullptr, settings.secret.c_str()); });
    }
    // The login was the last use of the secret, so it goes now and not at the end of the function.
    wipe(settings.secret);
    // Tested before rc, because a cut socket also shows up as an authentication error with a less
    // telling text.
    if (state->watchdog.fired())
        return fail(where + ": Timeout");
    // These mean the exchange itself failed, so libssh's text is given; the results left for the
    // next check mean the server did not accept the login.
    if (rc == SSH_AUTH_ERROR || rc == SSH_AUTH_AGAIN)
        return fail(ssh_get_error(ssh));
    if (rc != SSH_AUTH_SUCCESS)
        return fail(with_key ? "Key authentication failed. Check the key path and passphrase."
                             : "Authentication failed. Check the username and password.");

    state->sftp.reset(state->bounded([&] { return sftp_new(ssh); }));
    if (!state->sftp)
        return fail(state->watchdog.fired() ? "Timeout" : ssh_get_error(ssh));
    if (state->bounded([&] { return sftp_init(state->sftp.get()); }) != SSH_OK)
        return fail(state->request_failure());
    // Opening is over, so later requests get their own limit. No lock is needed, as no other task
    // has the session yet.
    state->limit = settings.request_limit;
    return std::shared_ptr<Session>(new Session(std::move(state)));
}

} // namespace qv::sftp
