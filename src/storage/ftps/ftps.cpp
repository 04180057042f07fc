// The FTP storage over libcurl: TLS required on control and data connections, certificates
// verified, passive mode, connections and TLS sessions shared by every request of one storage.
#include "storage/ftps/ftps.hpp"

#include "base/cancel.hpp"
#include "base/remote_path.hpp"
#include "base/text.hpp"
#include "platform/posix.hpp"
#include "storage/cleanup.hpp"
#include "storage/curl.hpp"
#include "storage/ftps/listing.hpp"
#include "storage/layer_error.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace qv::storage {

namespace {

using ftp::Entry;
using ftp::ListingForm;

// Limits setting up a connection only. It reaches libcurl through
// `curl::Options::connect_timeout`, so a long transfer that is already running is not cut off by
// it.
constexpr long kConnectTimeoutSeconds = 30;
// Works together with `curl::Options::low_speed_limit`, left here at its default of 1: a transfer
// that stays under 1 byte per second for 60 seconds fails.
constexpr long kLowSpeedSeconds = 60;
// Bounds the wait for one reply on the control connection, where no data flows for the low-speed
// limit to measure.
constexpr long kResponseTimeoutSeconds = 60;
// A listing bigger than these is no folder a panel could show, and a server that sends one for ever
// must not fill the memory: the same bounds as a WebDAV folder's.
constexpr std::size_t kListingCap = 32 << 20;
// Checked after parsing, and exactly 1,000,000 entries still pass. The byte cap of 33,554,432 is
// reached first when the lines average more than about 33 bytes, so this bound matters for
// listings of very short lines.
constexpr std::size_t kListingItems = 1'000'000;
// Bytes a read keeps ahead of what it was asked for before it holds the server back.
constexpr std::size_t kReadAhead = 4 * 1024 * 1024;

// ---- errors in the storage layer's form ----------------------------------------------------------

// Where a failure happened: the operation and the path inside the connection.
LayerFailure where(std::string_view operation, std::string_view path, LayerKind kind = LayerKind::Unexpected) {
    // An empty path is left out of the context instead of being shown as an empty value; the
    // login-folder lookup in `base` relies on this, since it has no item to name.
    auto failure = LayerFailure(std::string(operation), kind).with("service", "ftps");
    if (!path.empty())
        failure = failure.with("path", std::string(path));
    return failure;
}

// For failures this code finds itself, where libcurl has no text to add. Failures of a transfer go
// through `Request::failure` instead, which also fills in the source. Permanent is the default, so
// a caller must pass Temporary when the same request could succeed later.
Error failure_at(std::string_view operation, std::string_view path, LayerKind kind, std::string message,
                 LayerStatus status = LayerStatus::Permanent) {
    auto failure = where(operation, path, kind).saying(std::move(message));
    failure.status = status;
    return layer_error(failure);
}

// ---- libcurl handles ------------------------------------------------------------------------------

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
// Frees the whole list from its head. libcurl does not copy a command list given as an option, so
// the owner has to outlive the transfer that uses it.
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Connections and TLS sessions shared by every request of one storage, so a listing after a
// listing logs in once, and each data connection resumes the control connection's TLS session.
class Share {
  public:
    // The lock callbacks and their user pointer are set before any data kind is shared. libcurl
    // keeps `this` as that pointer, which is why the object can be neither copied nor assigned and
    // `FtpStorageImpl` holds it behind a `shared_ptr`.
    Share() : m_share(curl_share_init()) {
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // Runs while `m_locks` still exists, because members are destroyed after the destructor's
    // body; libcurl may call the lock functions during this cleanup. Handles attached to the share
    // have to be gone by then, which readers and writers ensure by holding the storage.
    ~Share() { curl_share_cleanup(m_share); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    CURLSH* get() const { return m_share; }

  private:
    // One mutex per kind of data, so a DNS lookup does not wait for work on the connection cache.
    // The access mode is ignored: shared and exclusive requests both take the mutex exclusively.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Share*>(self)->m_locks[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Share*>(self)->m_locks[index(data)].unlock();
    }
    // A kind outside the array falls back to the first mutex. `lock` and `unlock` both go through
    // this function, so they agree on the mutex whatever the value is.
    static std::size_t index(curl_lock_data data) {
        auto i = static_cast<std::size_t>(data);
        return i < kLocks ? i : 0;
    }
    static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
    CURLSH* m_share;
    std::array<std::mutex, kLocks> m_locks;
};

// ---- addressing ---------------------------------------------------------------------------------

Result<curl::Url> parse_endpoint(const std::string& endpoint) {
    // Only "ftps" is offered as a scheme, with the plain-text one left empty. The scheme in the
    // returned URL is then changed to "ftp", so it no longer tells that TLS is required: that
    // rests on `CURLUSESSL_ALL`, set for each `Request`.
    auto url = TRY(curl::Url::endpoint(endpoint, "ftps", curl::Schemes{"ftps", {}}));
    // A lone "/" passes because it names no folder. Anything longer is refused, as `url_of`
    // replaces the whole path and a folder given here would silently be lost.
    auto path = url.decoded_path();
    if (!path.empty() && path != "/")
        return fail(layer_error(LayerFailure("build", LayerKind::ConfigInvalid)
                                    .with("service", "ftps")
                                    .saying("the endpoint must name only a server and port; the folder is the root "
                                            "setting")));
    // NOTE: TLS is asked for on the control connection (AUTH TLS) of a plain ftp:// URL; an
    // ftps:// URL would mean implicit TLS, which the endpoint does not ask for.
    curl_url_set(url.handle(), CURLUPART_SCHEME, "ftp", 0);
    return url;
}

// The pieces of a "/"-separated path, empty and "." pieces left out.
std::vector<std::string_view> pieces_of(std::string_view path) {
    // The views point into the caller's text, so that text must outlive the result. "a//./b/"
    // gives "a" and "b", and both "" and "/" give no pieces. A ".." piece is kept, which is why
    // `base` looks for it separately.
    std::vector<std::string_view> pieces;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto piece = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (!piece.empty() && piece != ".")
            pieces.push_back(piece);
    }
    return pieces;
}

// An absolute server path ("/" between pieces; "/" alone for the server's top).
using ServerPath = std::vector<std::string>;

// The form used in FTP commands, where nothing is escaped: {"srv", "a b"} becomes "/srv/a b". A
// line break in a piece would end the command early, so names from settings and callers pass
// `ftp::is_sendable_name` before they get here.
std::string text_of(const ServerPath& path) {
    if (path.empty())
        return "/";
    std::string text;
    for (const auto& piece : path)
        text += "/" + piece;
    return text;
}

// ---- one request --------------------------------------------------------------------------------

enum class Target { Folder, File };

// What the server last answered on the control connection, kept for error texts.
struct ReplyLog {
    std::string last;
    // libcurl hands over server replies one line at a time. Lines that start with three digits and
    // have at least four characters replace the last one, so "550 No such file" is kept while an
    // unnumbered line inside a longer reply is passed over. Any return value other than the full
    // size would make libcurl abort the request.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.size() >= 4 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
            static_cast<ReplyLog*>(self)->last = std::string(line);
        return size * count;
    }
};

} // namespace

// ---- the storage ----------------------------------------------------------------------------------

namespace {

// Declared ahead because `Request` reads the storage's settings, server and share, while the
// storage's own methods create requests.
class FtpStorageImpl;

// One easy handle set up for a request of `storage`, with what it answered.
class Request {
  public:
    // libcurl is given the addresses of `m_replies` and `m_error`, so a request must stay where it
    // was built: it lives on the stack for one call or behind a `unique_ptr` in `Stream`. Check
    // `valid()` before using the handle.
    Request(const FtpStorageImpl& storage, const ServerPath& path, Target target);
    CURL* get() const { return m_handle ? m_handle->get() : nullptr; }
    bool valid() const { return m_valid; }
    // The failure of a finished request, `at` filled in with what the server and libcurl said.
    LayerFailure failure(CURLcode code, LayerFailure at) const;

  private:
    std::optional<curl::Handle> m_handle;
    bool m_valid = false;
    ReplyLog m_replies;
    std::array<char, CURL_ERROR_SIZE> m_error{};
};

// Turns places into absolute server paths, then answers each operation with one or more `Request`
// objects that share `m_share`. It has to be owned by a `shared_ptr`: `open_read` and `create`
// pass `shared_from_this()` on, so a reader or writer keeps the settings and shared connections
// alive after the caller has let go of the storage.
class FtpStorageImpl final : public FtpStorage, public std::enable_shared_from_this<FtpStorageImpl> {
  public:
    FtpStorageImpl(FtpSettings settings, curl::Url server)
        : m_settings(std::move(settings)), m_server(std::move(server)) {}

    const FtpSettings& settings() const { return m_settings; }
    const curl::Url& server() const { return m_server; }
    CURLSH* share() const { return m_share.get(); }

    Result<Listing> list(const Place& folder) override;
    Result<Info> stat(const Place& item, Follow follow) override;
    Result<std::unique_ptr<Reader>> open_read(const Place& file) override;
    Result<void> walk(const Place& root, const WalkVisitor& visit) override;
    Result<std::unique_ptr<Writer>> create(const Place& file, mode_t mode) override;
    Result<void> make_folder(const Place& folder) override;
    Result<void> remove(const Place& item) override;
    Result<void> rename(const Place& from, const Place& to) override;
    // One request per folder: its files and then the folder itself; the connection's top is refused.
    Result<void> remove_tree(const Place& folder) override;
    // Built from the server's URL and the absolute path, so "a", "a/" and "./a" give the same
    // text. With a relative root the first call may have to ask the server for the login folder;
    // any failure there gives no identity rather than an error.
    std::optional<std::string> identity(const Place& place) override {
        auto path = server_path(place.inner, "stat");
        if (!path)
            return std::nullopt;
        std::string text(without_trailing_slashes(m_server.text()));
        for (const auto& piece : *path)
            text += "/" + piece;
        return text;
    }

    // The absolute server path of a path inside the connection; refuses names no command can carry.
    Result<ServerPath> server_path(std::string_view inner, std::string_view operation);
    // One request with commands sent after the login ("*" in front: a refusal is no failure).
    Result<void> run_commands(const std::vector<std::string>& commands, std::string_view operation,
                              std::string_view path);
    // The folder's entries, by MLSD where the server has it, else by LIST.
    Result<std::vector<Entry>> read_folder(const ServerPath& folder, std::string_view operation,
                                           std::string_view path);
    Result<Info> stat_path(const ServerPath& path, Follow follow, std::string_view operation,
                           std::string_view shown);
    // Whether the server lets us enter the folder: a folder, or a failure.
    Result<Info> probe_folder(const ServerPath& path, std::string_view operation, std::string_view shown);
    // A request that reaches the item and transfers nothing; a file's size where the server tells it.
    Result<std::uint64_t> probe(const ServerPath& path, Target target, std::string_view operation,
                                std::string_view shown);

  private:
    Result<ServerPath> base(std::string_view operation);
    Result<std::string> fetch_listing(const ServerPath& folder, ListingForm form, std::string_view operation,
                                      std::string_view path, long& reply_code);
    Result<void> remove_tree_at(const ServerPath& folder, std::string_view shown);

    FtpSettings m_settings;
    curl::Url m_server;
    std::shared_ptr<Share> m_share = std::make_shared<Share>();
    // Guards `m_base` and is held during the request that finds it, so threads that arrive
    // together wait for one lookup instead of each doing their own.
    std::mutex m_base_mutex;
    // The root folder as an absolute path, set once it has been worked out in full. A failed
    // attempt leaves it empty and the next operation tries again.
    std::optional<ServerPath> m_base;
    // 0: not known yet, 1: MLSD, 2: LIST only.
    std::atomic<int> m_listing_form{0};
};

std::string url_of(const curl::Url& server, const ServerPath& path, Target target) {
    // NOTE: a path in an ftp:// URL is relative to the login folder; "%2F" as its first piece makes
    // it absolute, and each piece is escaped so that no name can add a piece or a command.
    std::string url_path = "/%2F";
    // For {"srv", "a b"} the path becomes "/%2Fsrv/a%20b", with a final "/" when the target is a
    // folder. That slash decides what libcurl does: with it the last piece is a folder to enter,
    // without it a file to transfer.
    for (std::size_t i = 0; i < path.size(); ++i) {
        char* escaped = curl_easy_escape(nullptr, path[i].data(), static_cast<int>(path[i].size()));
        url_path += (i == 0 ? "" : "/") + std::string(escaped ? escaped : "");
        curl_free(escaped);
    }
    if (target == Target::Folder)
        url_path += "/";
    curl::Url url(server);
    // The flags are 0, so libcurl takes the path as already encoded; asking it to encode here
    // would turn each "%" into "%25". A refused path gives an empty text, which makes the
    // `Request` invalid.
    if (curl_url_set(url.handle(), CURLUPART_PATH, url_path.c_str(), 0) != CURLUE_OK)
        return {};
    return url.text();
}

Request::Request(const FtpStorageImpl& storage, const ServerPath& path, Target target) {
    const auto& settings = storage.settings();
    curl::Options options;
    options.connect_timeout = std::chrono::seconds(kConnectTimeoutSeconds);
    options.low_speed_time = std::chrono::seconds(kLowSpeedSeconds);
    options.ca_file = settings.ca_file;
    // Handle and URL are both checked before anything is stored. If either is missing, `m_valid`
    // stays false and `get()` answers null, and callers report that the request could not be set
    // up.
    auto handle = curl::Handle::make(options);
    auto url = url_of(storage.server(), path, target);
    if (!handle || url.empty())
        return;
    m_handle.emplace(std::move(*handle));
    CURL* c = m_handle->get();
    // Attaches the handle to the storage's connection cache, so a request can go out on a
    // connection an earlier one logged in on. That connection may be in any folder, which is why
    // the URLs hold absolute paths.
    curl_easy_setopt(c, CURLOPT_SHARE, storage.share());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    // Requires TLS for both the control and the data connection. With the weaker "try" setting
    // libcurl would carry on in plain text when the server declines, and the password would cross
    // the network readable.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings.password.c_str());
    // Sends one CWD with the complete folder path instead of one per level, which saves round
    // trips and also works when a folder higher up may not be entered by itself.
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // Data connections go to the address of the control connection, whatever address the server's
    // PASV reply names. A server behind address translation often reports one that cannot be
    // reached from here.
    curl_easy_setopt(c, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutSeconds);
    // Replaces the error buffer that `curl::Handle` set up, so `failure` can read the text from
    // this object. Calling `reset()` on the handle would apply the common options anew and lose
    // what is set here.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_error.data());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, ReplyLog::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &m_replies);
    m_valid = true;
}

// Transport and TLS results are sorted by libcurl's code first, because the last reply may belong
// to an earlier, successful step. Only the remaining codes are judged by the server's reply
// number. libcurl's own text goes into the source, and the server's words become the message.
LayerFailure Request::failure(CURLcode code, LayerFailure at) const {
    long reply = 0;
    curl_easy_getinfo(get(), CURLINFO_RESPONSE_CODE, &reply);
    at.source = m_error[0] ? std::string(m_error.data()) : std::string(curl_easy_strerror(code));
    std::string said = m_replies.last;
    auto as = [&](LayerKind kind, LayerStatus status, std::string message) {
        at.kind = kind;
        at.status = status;
        at.message = std::move(message);
        return at;
    };
    // The order of the cases carries meaning: missing TLS, a bad certificate and a refused login
    // are permanent, since repeating the request changes nothing, while the network group below is
    // temporary.
    switch (code) {
    case CURLE_USE_SSL_FAILED:
        return as(LayerKind::Unexpected, LayerStatus::Permanent,
                  "the server does not offer TLS; a connection without it is refused");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return as(LayerKind::PermissionDenied, LayerStatus::Permanent, "the server's certificate is not trusted");
    case CURLE_LOGIN_DENIED:
        return as(LayerKind::PermissionDenied, LayerStatus::Permanent,
                  said.empty() ? "the server refused the login" : said);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return as(LayerKind::Unexpected, LayerStatus::Temporary, said);
    default:
        break;
    }
    // FTP uses 550 both for a missing item and for a forbidden one, so the wording decides.
    // Leaving off the first letter lets "Permission" and "permission" both match: "550 Permission
    // denied" becomes PermissionDenied, "550 No such file" becomes NotFound.
    bool denied = said.find("ermission") != std::string::npos || said.find("denied") != std::string::npos;
    if (reply == 550)
        return as(denied ? LayerKind::PermissionDenied : LayerKind::NotFound, LayerStatus::Permanent, said);
    if (reply == 530 || reply == 532 || reply == 553)
        return as(LayerKind::PermissionDenied, LayerStatus::Permanent, said);
    // A reply in the 400s means the refusal is transient by FTP's own rules, such as 450 for a
    // busy file, so it is marked temporary.
    if (reply >= 400 && reply < 500)
        return as(LayerKind::Unexpected, LayerStatus::Temporary, said);
    return as(LayerKind::Unexpected, LayerStatus::Permanent, said);
}

Result<void> request_failed(std::string_view operation, std::string_view path) {
    return fail(failure_at(operation, path, LayerKind::Unexpected, "the request could not be set up",
                           LayerStatus::Temporary));
}

std::string shown_path(const Place& place) { return place.inner; }

bool is_top(const Place& place) { return names_connection_top(place.inner); }

// Puts the root setting into absolute form. A root of "/srv/x" needs no request. With a login
// folder of "/home/u", the root "data" gives {"home", "u", "data"}, and an empty root gives the
// login folder itself.
Result<ServerPath> FtpStorageImpl::base(std::string_view operation) {
    std::lock_guard lock(m_base_mutex);
    if (m_base)
        return *m_base;
    ServerPath path;
    const auto& root = m_settings.root;
    if (root.empty() || root.front() != '/') {
        // NOTE: a relative root starts at the login folder, which only the server knows; every
        // later request addresses absolute paths, whatever folder a reused connection is in.
        Request request(*this, {}, Target::Folder);
        if (!request.valid())
            return std::unexpected(request_failed(operation, {}).error());
        // Without a body the request only logs in and enters the folder, which is enough for
        // libcurl to learn the login folder. `entry` points into the handle's memory, so the
        // pieces are copied while `request` still exists.
        curl_easy_setopt(request.get(), CURLOPT_NOBODY, 1L);
        CURLcode code = curl_easy_perform(request.get());
        if (code != CURLE_OK)
            return fail(layer_error(request.failure(code, where(operation, {}))));
        char* entry = nullptr;
        curl_easy_getinfo(request.get(), CURLINFO_FTP_ENTRY_PATH, &entry);
        if (!entry || entry[0] != '/')
            return fail(failure_at(operation, {}, LayerKind::Unexpected, "the server did not say which folder the login starts in"));
        for (auto piece : pieces_of(entry))
            path.emplace_back(piece);
    }
    for (auto piece : pieces_of(root)) {
        // Refused because the connection's top is recognised by counting pieces; a climbing piece
        // would add to the count while leading upwards.
        if (piece == "..")
            return fail(failure_at(operation, {}, LayerKind::ConfigInvalid, "the root folder must not climb with \"..\""));
        if (!ftp::is_sendable_name(piece))
            return fail(failure_at(operation, {}, LayerKind::ConfigInvalid, "the root folder holds a character that FTP cannot send"));
        path.emplace_back(piece);
    }
    m_base = path;
    return path;
}

// The result starts with the pieces of `base`, so a path with as many pieces as the base is the
// connection's top. `open_read`, `create` and `make_folder` test for the top that way.
Result<ServerPath> FtpStorageImpl::server_path(std::string_view inner, std::string_view operation) {
    auto path = TRY(base(operation));
    for (auto piece : pieces_of(inner)) {
        // Names are shown as text made by `name_text`, while the server needs their bytes. The
        // check runs on the converted bytes because those are what goes into the command.
        auto bytes = name_bytes(piece);
        if (!ftp::is_sendable_name(bytes))
            return fail(failure_at(operation, {}, LayerKind::ConfigInvalid, "a name holds a line break or other character that FTP cannot send"));
        path.push_back(std::move(bytes));
    }
    return path;
}

Result<void> FtpStorageImpl::run_commands(const std::vector<std::string>& commands, std::string_view operation,
                                          std::string_view path) {
    // The commands hold absolute paths, so the request itself aims at the server's top and
    // transfers nothing. They run in order on one connection, and a refused one without "*" ends
    // the request before the rest are sent. RNFR and RNTO depend on this, since the server has to
    // see them one after the other.
    Request request(*this, {}, Target::Folder);
    if (!request.valid())
        return request_failed(operation, path);
    Slist list;
    for (const auto& command : commands) {
        auto* appended = curl_slist_append(list.get(), command.c_str());
        if (!appended)
            return request_failed(operation, path);
        // Appending returns the head of the list, which is the pointer already owned except on the
        // first turn. Ownership is released first because `reset` alone would free the list just
        // extended. When appending fails, the old list is still owned and gets freed on return.
        list.release();
        list.reset(appended);
    }
    curl_easy_setopt(request.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(request.get(), CURLOPT_QUOTE, list.get());
    CURLcode code = curl_easy_perform(request.get());
    if (code != CURLE_OK)
        return fail(layer_error(request.failure(code, where(operation, path))));
    return {};
}

struct ListingBody {
    std::string text;
    bool too_large = false;
};

std::size_t append_to_listing(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<ListingBody*>(target);
    // The size is tested before the bytes are added, so `text` stays within the cap. Answering 0
    // for a chunk that has bytes makes libcurl stop with a write error, and `too_large` remembers
    // the real cause.
    if (body->text.size() + size * count > kListingCap) {
        body->too_large = true;
        return 0;
    }
    body->text.append(data, size * count);
    return size * count;
}

Result<std::string> FtpStorageImpl::fetch_listing(const ServerPath& folder, ListingForm form,
                                                  std::string_view operation, std::string_view path,
                                                  long& reply_code) {
    Request request(*this, folder, Target::Folder);
    if (!request.valid())
        return std::unexpected(request_failed(operation, path).error());
    ListingBody body;
    // "-a" asks for names that start with a dot, which many servers leave out of a plain LIST.
    // MLSD has no such option.
    curl_easy_setopt(request.get(), CURLOPT_CUSTOMREQUEST, form == ListingForm::Mlsd ? "MLSD" : "LIST -a");
    curl_easy_setopt(request.get(), CURLOPT_WRITEFUNCTION, append_to_listing);
    curl_easy_setopt(request.get(), CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(request.get());
    // Filled in before any of the failure returns below, because `read_folder` needs the reply
    // number of a refused MLSD to choose its next step.
    reply_code = 0;
    curl_easy_getinfo(request.get(), CURLINFO_RESPONSE_CODE, &reply_code);
    // Comes before the check of `code`: after an oversized listing libcurl reports only a failed
    // write, which would hide the reason.
    if (body.too_large)
        return fail(failure_at(operation, path, LayerKind::Unexpected,
                               "the listing is larger than the limit of " + std::to_string(kListingCap) + " bytes"));
    if (code != CURLE_OK)
        return fail(layer_error(request.failure(code, where(operation, path))));
    return std::move(body.text);
}

Result<std::vector<Entry>> bounded(std::vector<Entry> entries, std::string_view operation, std::string_view path) {
    if (entries.size() > kListingItems)
        return fail(failure_at(operation, path, LayerKind::Unexpected,
                               "the folder holds more than " + std::to_string(kListingItems) + " items"));
    return entries;
}

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

Result<std::vector<Entry>> FtpStorageImpl::read_folder(const ServerPath& folder, std::string_view operation,
                                                       std::string_view path) {
    long reply = 0;
    // The form is learned from the first folder read and kept for the storage's life, so a server
    // without MLSD is not asked again. Threads that start together may each try MLSD, but they
    // store the same finding and need no lock.
    if (m_listing_form.load() != 2) {
        auto body = fetch_listing(folder, ListingForm::Mlsd, operation, path, reply);
        if (body) {
            m_listing_form = 1;
            return bounded(ftp::parse_listing(*body, ListingForm::Mlsd, now_ms()), operation, path);
        }
        // NOTE: 500 and 502 say the server does not know MLSD; any other refusal is about the folder.
        if (reply != 500 && reply != 502)
            return std::unexpected(body.error());
        m_listing_form = 2;
    }
    auto body = TRY(fetch_listing(folder, ListingForm::Unix, operation, path, reply));
    return bounded(ftp::parse_listing(body, ListingForm::Unix, now_ms()), operation, path);
}

std::string listing_path(const Place& folder) {
    // Gives every spelling of a folder one form: "/a/b" and "a/b/" both become "a/b/", and the top
    // stays empty.
    std::string inner(without_leading_slashes(folder.inner));
    if (!inner.empty() && inner.back() != '/')
        inner += '/';
    return remote_path(folder.connection, inner);
}

Result<Listing> FtpStorageImpl::list(const Place& folder) {
    auto path = TRY(server_path(folder.inner, "list"));
    auto entries = TRY(read_folder(path, "list", shown_path(folder)));
    Listing listing;
    listing.path = listing_path(folder);
    listing.parent = remote_parent(listing.path);
    listing.entries.reserve(entries.size());
    // A link counts as a file in its row, with an extension and its own listed size. Following
    // each link would take extra requests for every one in the folder. Folders show size 0,
    // whatever the server says.
    for (auto& entry : entries) {
        ListEntry row;
        row.name = name_text(entry.name);
        row.is_dir = entry.info.type == ItemType::Folder;
        row.ext = row.is_dir ? std::string() : extension_of(row.name);
        row.size = row.is_dir ? 0 : entry.info.size;
        row.mtime_ms = entry.info.mtime_ms;
        row.hidden = !row.name.empty() && row.name.front() == '.';
        listing.entries.push_back(std::move(row));
    }
    return listing;
}

Result<Info> FtpStorageImpl::stat_path(const ServerPath& path, Follow follow, std::string_view operation,
                                       std::string_view shown) {
    // The server's top has no parent to list, and the line that drops the last piece needs a path
    // that is not empty.
    if (path.empty())
        return probe_folder(path, operation, shown);
    ServerPath parent(path.begin(), path.end() - 1);
    // Looks the item up in its parent's listing, which gives type, size and time together. The
    // cost is a full listing per call, and a failure to read the parent is reported as such, not
    // as a missing item. Names are compared byte for byte, so letter case counts.
    auto entries = TRY(read_folder(parent, operation, shown));
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == path.back(); });
    if (found == entries.end())
        return fail(failure_at(operation, shown, LayerKind::NotFound, "no such file or folder"));
    if (found->info.type != ItemType::Link || follow == Follow::No)
        return found->info;
    // NOTE: a listing does not say what a link points to; a folder is what the server lets us enter.
    auto folder = probe_folder(path, operation, shown);
    // Any failure to enter leads on to the file probe, so when both fail it is the second error
    // that the caller sees. A link to a file gets the size of its target but keeps the link's own
    // time.
    if (folder)
        return folder;
    auto size = TRY(probe(path, Target::File, operation, shown));
    return Info{ItemType::File, size, found->info.mtime_ms};
}

Result<std::uint64_t> FtpStorageImpl::probe(const ServerPath& path, Target target, std::string_view operation,
                                            std::string_view shown) {
    Request request(*this, path, target);
    if (!request.valid())
        return std::unexpected(request_failed(operation, shown).error());
    curl_easy_setopt(request.get(), CURLOPT_NOBODY, 1L);
    CURLcode code = curl_easy_perform(request.get());
    if (code != CURLE_OK)
        return fail(layer_error(request.failure(code, where(operation, shown))));
    curl_off_t size = -1;
    curl_easy_getinfo(request.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    // libcurl answers -1 when the server told no size. That and an empty file both become 0, so a
    // caller cannot tell them apart.
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

Result<Info> FtpStorageImpl::probe_folder(const ServerPath& path, std::string_view operation,
                                          std::string_view shown) {
    TRY(probe(path, Target::Folder, operation, shown));
    // Entering a folder tells nothing about its size or time, so both are 0. Callers that need the
    // time have to go through a listing.
    return Info{ItemType::Folder, 0, 0};
}

Result<Info> FtpStorageImpl::stat(const Place& item, Follow follow) {
    auto path = TRY(server_path(item.inner, "stat"));
    // The top is entered, not looked up in its parent: an account may have no right to list the
    // folder above its root.
    if (is_top(item))
        return probe_folder(path, "stat", shown_path(item));
    return stat_path(path, follow, "stat", shown_path(item));
}

// ---- streaming transfers --------------------------------------------------------------------------

// A request driven step by step, so that a read or write can hand over part of a file and return.
class Stream {
  public:
    // Owns the request and a multi handle that drives just this one transfer. The work happens
    // inside `run_until` on the caller's thread; between calls nothing moves, so callbacks need no
    // locking.
    Stream(std::unique_ptr<Request> request) : m_request(std::move(request)), m_multi(curl_multi_init()) {}
    // Takes the easy handle out of the multi handle before the members free either of them.
    ~Stream() { stop(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool start() {
        if (!m_multi || !m_request || !m_request->valid())
            return false;
        // `m_running` records whether the easy handle is attached, so `stop` removes it once and
        // may be called again without effect.
        m_running = curl_multi_add_handle(m_multi.get(), m_request->get()) == CURLM_OK;
        return m_running;
    }
    // Runs the transfer until `enough` says so or it ends; the answer is its result once ended.
    template <class Enough> std::optional<CURLcode> run_until(Enough enough) {
        // `enough` is asked before the network is touched, so a caller whose condition already
        // holds returns at once.
        while (!m_done && !enough()) {
            int active = 0;
            if (curl_multi_perform(m_multi.get(), &active) != CURLM_OK) {
                finish(CURLE_FAILED_INIT);
                break;
            }
            int left = 0;
            // The result is read from the message before `finish` runs, since removing the handle
            // there invalidates the message. Messages are collected before `enough` is asked
            // again, so an ending in the same round is not missed.
            while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left))
                if (message->msg == CURLMSG_DONE)
                    finish(message->data.result);
            if (m_done || enough())
                break;
            // Sleeps until a socket is ready, for at most 100 ms. The limit brings control back to
            // libcurl regularly, so its timeouts and the cancel check are served even on a silent
            // connection.
            curl_multi_poll(m_multi.get(), nullptr, 0, 100, nullptr);
        }
        // A finished transfer answers its result even when `enough` holds too. No value means it
        // is still running and can be continued by a later call.
        if (m_done)
            return m_result;
        return std::nullopt;
    }
    void resume() { curl_easy_pause(m_request->get(), CURLPAUSE_CONT); }
    bool done() const { return m_done; }
    Request& request() { return *m_request; }
    // Ends the transfer where it is; the connection under it is closed, not reused.
    void stop() {
        if (m_running)
            curl_multi_remove_handle(m_multi.get(), m_request->get());
        m_running = false;
    }

  private:
    void finish(CURLcode code) {
        m_done = true;
        m_result = code;
        stop();
    }
    std::unique_ptr<Request> m_request;
    Multi m_multi;
    bool m_running = false;
    bool m_done = false;
    CURLcode m_result = CURLE_OK;
};

// A transfer of the file at `path`, set up by `configure` and started.
template <class Configure>
Result<std::unique_ptr<Stream>> start_stream(const FtpStorageImpl& storage, const ServerPath& path,
                                             std::string_view operation, std::string_view shown,
                                             Configure configure) {
    auto request = std::make_unique<Request>(storage, path, Target::File);
    if (!request->valid())
        return std::unexpected(request_failed(operation, shown).error());
    // The callbacks and the transfer's direction have to be set before `start` attaches the
    // handle. The callers pass `this` as callback data, so a reader or writer must not move while
    // its stream exists.
    configure(request->get());
    auto stream = std::make_unique<Stream>(std::move(request));
    if (!stream->start())
        return std::unexpected(request_failed(operation, shown).error());
    return stream;
}

// Turns libcurl's pushed data into reads at a given offset. `on_data` fills `m_pending` and
// `read_at` empties it. Reading onwards continues the same transfer, while a jump in either
// direction starts a new one, so sequential reading is by far the cheapest use.
class FtpReader final : public Reader {
  public:
    FtpReader(std::shared_ptr<FtpStorageImpl> storage, ServerPath path, std::string shown, std::uint64_t size)
        : m_storage(std::move(storage)), m_path(std::move(path)), m_shown(std::move(shown)), m_size(size) {}

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
        // At or past the end there is nothing to ask for, so an empty file is read without opening
        // a transfer.
        if (out.empty() || offset >= m_size)
            return 0;
        // The last case covers a transfer that has ended with its bytes used up, although the file
        // should go on: a new transfer then picks up at `offset`.
        if (!m_stream || offset != m_position || (m_stream->done() && m_pending.empty()))
            TRY(restart(offset));
        std::size_t filled = 0;
        auto take = [&] {
            std::size_t n = std::min(out.size() - filled, m_pending.size() - m_pending_at);
            std::memcpy(out.data() + filled, m_pending.data() + m_pending_at, n);
            filled += n;
            m_pending_at += n;
            m_position += n;
            // Used bytes stay in front of `m_pending_at` until all are used, which avoids moving
            // the rest forward on each small read. Clearing keeps the memory for the next chunk.
            if (m_pending_at == m_pending.size()) {
                m_pending.clear();
                m_pending_at = 0;
            }
        };
        take();
        while (filled < out.size() && !m_stream->done()) {
            if (m_paused) {
                // The mark is cleared before resuming, because libcurl may call `on_data` from
                // inside `resume`, and a new pause set there must not be overwritten.
                m_paused = false;
                m_stream->resume();
            }
            // One byte is enough to return, so data is handed over as it comes, and the loop
            // repeats until `out` is full or the transfer ends.
            auto ended = m_stream->run_until([&] { return m_pending.size() - m_pending_at > 0; });
            take();
            if (ended && *ended != CURLE_OK) {
                auto failure = m_stream->request().failure(*ended, where("read", m_shown));
                // The failure text is taken from the request first, then the stream is dropped, so
                // a repeated read starts a fresh transfer instead of meeting the same dead one.
                // Bytes already copied into `out` are not reported.
                m_stream.reset();
                return fail(layer_error(failure));
            }
        }
        // NOTE: a transfer that ends before the listed size lost the rest; a short read would
        // pass for the end of the file.
        if (filled < out.size() && m_size != UINT64_MAX && m_position < m_size) {
            m_stream.reset();
            return fail(failure_at("read", m_shown, LayerKind::Unexpected, "the file ended before its listed size", LayerStatus::Temporary));
        }
        return filled;
    }

  private:
    Result<void> restart(std::uint64_t offset) {
        // The old transfer ends before the buffer is emptied, so no byte from the old offset can
        // mix with the new ones. If the start below fails, `m_stream` stays empty and the next
        // read tries again.
        m_stream.reset();
        m_pending.clear();
        m_pending_at = 0;
        m_paused = false;
        m_stream = TRY(start_stream(*m_storage, m_path, "read", m_shown, [&](CURL* c) {
            // Makes the server begin at this offset, so the first byte delivered belongs to
            // `offset` and nothing has to be read and thrown away.
            curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
            curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
        }));
        m_position = offset;
        return {};
    }

    static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* self_pointer) {
        auto* self = static_cast<FtpReader*>(self_pointer);
        // The limit is tested before the chunk is added, so the bytes held may exceed 4 MiB by up
        // to one chunk. When paused, libcurl keeps the refused chunk and delivers it again after
        // the resume, so nothing is lost.
        if (self->m_pending.size() - self->m_pending_at >= kReadAhead) {
            self->m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        auto bytes = reinterpret_cast<const std::byte*>(data);
        self->m_pending.insert(self->m_pending.end(), bytes, bytes + size * count);
        return size * count;
    }

    std::shared_ptr<FtpStorageImpl> m_storage;
    ServerPath m_path;
    std::string m_shown;
    std::uint64_t m_size;
    std::unique_ptr<Stream> m_stream;
    std::vector<std::byte> m_pending;
    std::size_t m_pending_at = 0;
    // The file offset of the next unused byte, `m_pending[m_pending_at]`. `read_at` compares it
    // with the wanted offset to see whether the running transfer can serve the call.
    std::uint64_t m_position = 0;
    bool m_paused = false;
};

Result<std::unique_ptr<Reader>> FtpStorageImpl::open_read(const Place& file) {
    auto path = TRY(server_path(file.inner, "read"));
    // Catches "", "/" and "." alike, since none of them adds a piece to the base.
    if (path.size() == TRY(base("read")).size())
        return fail(failure_at("read", shown_path(file), LayerKind::IsADirectory, "the top is a folder"));
    auto info = TRY(stat_path(path, Follow::Yes, "read", shown_path(file)));
    if (info.type == ItemType::Folder)
        return fail(failure_at("read", shown_path(file), LayerKind::IsADirectory, "a folder cannot be read"));
    if (info.type != ItemType::File && info.type != ItemType::Link)
        return fail(failure_at("read", shown_path(file), LayerKind::Unexpected, "not a regular file"));
    // NOTE: a link's own listing gives no size; the file behind it is read to its end.
    std::uint64_t size = info.type == ItemType::Link ? UINT64_MAX : info.size;
    return std::make_unique<FtpReader>(shared_from_this(), std::move(path), shown_path(file), size);
}

std::string random_tag() {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<std::byte, 8> bytes{};
    std::string tag;
    if (!posix::random_bytes(bytes))
        bytes.fill(std::byte{0});
    // Each byte picks a character by its remainder modulo 36: 40 leaves 4 and gives "e". The tag
    // has eight characters, all of them plain in a file name and an FTP command.
    for (auto b : bytes)
        tag += kAlphabet[static_cast<std::size_t>(b) % kAlphabet.size()];
    return tag;
}

// Uploads to a temporary name in the target's folder and renames at `commit`, so a partial file
// does not appear under the real name. Call `start` once, then `write` any number of times, then
// `commit`. Destroying the writer without a successful commit removes the temporary file.
class FtpWriter final : public Writer {
  public:
    FtpWriter(std::shared_ptr<FtpStorageImpl> storage, ServerPath folder, std::string name, std::string shown)
        : m_storage(std::move(storage)), m_folder(std::move(folder)), m_name(std::move(name)),
          m_temporary(ftp::temporary_name(m_name, random_tag())), m_shown(std::move(shown)) {}

    ~FtpWriter() override {
        if (m_committed)
            return;
        // Ends the upload before the file is deleted, so the server is no longer receiving into it
        // when DELE arrives.
        m_stream.reset();
        // When `start` failed, no transfer ran and there is nothing on the server to remove.
        if (!m_started)
            return;
        // NOTE: an upload the server stopped taking may have left a server that does not answer.
        Error ended("the upload ended early", ECONNABORTED);
        // The lambda holds its own copies of the storage pointer and texts, so it does not depend
        // on the writer being destroyed. The outcome of DELE is dropped, as a destructor has
        // nobody to report it to.
        clean_up(m_result != CURLE_OK ? &ended : nullptr,
                 [storage = m_storage, temporary = text_of(temporary_path()), shown = m_shown] {
                     (void)storage->run_commands({"DELE " + temporary}, "write", shown);
                 });
    }

    Result<void> start() {
        m_stream = TRY(start_stream(*m_storage, temporary_path(), "write", m_shown, [&](CURL* c) {
            curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
            curl_easy_setopt(c, CURLOPT_READDATA, this);
            curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
        }));
        m_started = true;
        return {};
    }

    Result<void> write(std::span<const std::byte> data) override {
        if (!m_stream || m_stream->done())
            return ended_early();
        // The span is borrowed, not copied. `write` returns success only when `on_read` has taken
        // all of it, so the caller may reuse its buffer then. Bytes taken may still be on their
        // way; a later `write` or `commit` reports if they fail.
        m_feed = data;
        while (!m_feed.empty()) {
            if (m_paused) {
                m_paused = false;
                m_stream->resume();
            }
            auto ended = m_stream->run_until([&] { return m_feed.empty(); });
            // An upload should end only after `commit` has signalled the end, so an ending here is
            // a failure, even with `CURLE_OK`.
            if (ended) {
                m_result = *ended;
                return ended_early();
            }
        }
        return {};
    }

    Result<void> commit(Replace replace) override {
        if (!m_stream)
            return ended_early();
        // Set before the resume, so that the next `on_read` finds no data and answers 0, which
        // libcurl takes as the end of the file. In the other order it could pause again.
        m_closing = true;
        if (m_paused) {
            m_paused = false;
            m_stream->resume();
        }
        // The condition does not hold at any time, so this runs until the server has confirmed the
        // upload or the transfer has failed.
        auto ended = m_stream->run_until([] { return false; });
        m_result = ended.value_or(CURLE_OK);
        if (!ended || *ended != CURLE_OK)
            return ended_early();
        // A cancel that came as the last bytes went out still keeps the file from its name.
        if (cancel_requested())
            return fail(Error::cancelled());
        auto target = m_folder;
        target.push_back(m_name);
        if (replace == Replace::No) {
            // Looks without following links, so a link of that name also counts as something
            // there. Only a clear "not found" lets the rename go ahead; any other failure leaves
            // open whether the name is free and stops the commit.
            auto existing = m_storage->stat_path(target, Follow::No, "write", m_shown);
            if (existing)
                return fail(failure_at("write", m_shown, LayerKind::AlreadyExists, "something of that name is already there"));
            if (!existing.error().is_not_found())
                return std::unexpected(existing.error());
        }
        TRY(m_storage->run_commands({"RNFR " + text_of(temporary_path()), "RNTO " + text_of(target)}, "write",
                                    m_shown));
        // Set only after the rename succeeded. On each earlier return the destructor still deletes
        // the temporary file.
        m_committed = true;
        return {};
    }

  private:
    ServerPath temporary_path() const {
        auto path = m_folder;
        path.push_back(m_temporary);
        return path;
    }

    Result<void> ended_early() {
        // A cancel is tested first, since libcurl reports it as an ordinary aborted transfer,
        // which would otherwise reach the user as a server failure.
        if (curl::stopped_by_cancel(m_result))
            return fail(Error::cancelled());
        if (m_stream && m_stream->done() && m_result != CURLE_OK)
            return fail(layer_error(m_stream->request().failure(m_result, where("write", m_shown))));
        return fail(failure_at("write", m_shown, LayerKind::Unexpected, "the upload ended early", LayerStatus::Temporary));
    }

    static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* self_pointer) {
        auto* self = static_cast<FtpWriter*>(self_pointer);
        if (self->m_feed.empty()) {
            // No data has two meanings: before `commit` the caller has more to bring and the
            // transfer pauses, and after it the file is complete. Answering 0 too early would cut
            // the file short.
            if (self->m_closing)
                return 0;
            self->m_paused = true;
            return CURL_READFUNC_PAUSE;
        }
        std::size_t n = std::min(size * count, self->m_feed.size());
        std::memcpy(buffer, self->m_feed.data(), n);
        self->m_feed = self->m_feed.subspan(n);
        return n;
    }

    std::shared_ptr<FtpStorageImpl> m_storage;
    ServerPath m_folder;
    std::string m_name;
    // Made from `m_name` in the constructor, so it has to stay declared after it: members are
    // initialised in the order they are declared here.
    std::string m_temporary;
    std::string m_shown;
    std::unique_ptr<Stream> m_stream;
    std::span<const std::byte> m_feed;
    CURLcode m_result = CURLE_OK;
    bool m_started = false;
    bool m_paused = false;
    bool m_closing = false;
    bool m_committed = false;
};

Result<std::unique_ptr<Writer>> FtpStorageImpl::create(const Place& file, mode_t) {
    auto path = TRY(server_path(file.inner, "write"));
    // Also protects the lines below, which take the last piece off the path: past this check the
    // path has at least one piece under the root.
    if (path.size() == TRY(base("write")).size())
        return fail(failure_at("write", shown_path(file), LayerKind::IsADirectory, "the top is a folder"));
    auto name = path.back();
    path.pop_back();
    auto writer = std::make_unique<FtpWriter>(shared_from_this(), std::move(path), std::move(name), shown_path(file));
    TRY(writer->start());
    return writer;
}

// ---- folders, removal, renames ----------------------------------------------------------------------

Result<void> FtpStorageImpl::make_folder(const Place& folder) {
    auto path = TRY(server_path(folder.inner, "create_dir"));
    auto top = TRY(base("create_dir")).size();
    if (path.size() == top)
        return {};
    // NOTE: one MKD per level below the root; levels that are there already answer 550, which is
    // no failure. Whether the last one is a folder now is what counts.
    std::vector<std::string> commands;
    // Starts at the root, which is not itself created. With the root "/srv", the folder "a/b"
    // gives "*MKD /srv/a" and then "*MKD /srv/a/b", parents first, all in one request.
    ServerPath level(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(top));
    for (std::size_t i = top; i < path.size(); ++i) {
        level.push_back(path[i]);
        commands.push_back("*MKD " + text_of(level));
    }
    TRY(run_commands(commands, "create_dir", shown_path(folder)));
    // Follows links, so a link that leads to a folder counts as the folder being there. This check
    // also catches an MKD refused for lack of rights, since the "*" hides that refusal.
    auto info = TRY(stat_path(path, Follow::Yes, "create_dir", shown_path(folder)));
    if (info.type != ItemType::Folder)
        return fail(failure_at("create_dir", shown_path(folder), LayerKind::AlreadyExists, "a file of that name is already there"));
    return {};
}

Result<void> FtpStorageImpl::remove(const Place& item) {
    if (is_top(item))
        return fail(failure_at("delete", shown_path(item), LayerKind::PermissionDenied, "the top of the connection cannot be removed"));
    auto path = TRY(server_path(item.inner, "delete"));
    auto info = TRY(stat_path(path, Follow::No, "delete", shown_path(item)));
    // The type comes from a look that does not follow links, so a link to a folder gets DELE and
    // its target is left alone. RMD is meant for empty folders; `remove_tree` handles full ones.
    auto verb = info.type == ItemType::Folder ? "RMD " : "DELE ";
    return run_commands({verb + text_of(path)}, "delete", shown_path(item));
}

Result<void> FtpStorageImpl::remove_tree_at(const ServerPath& folder, std::string_view shown) {
    auto entries = TRY(read_folder(folder, "remove_all", shown));
    std::vector<std::string> files;
    for (const auto& entry : entries) {
        auto child = folder;
        child.push_back(entry.name);
        // Sub-folders are removed during the loop, while file deletions are collected and sent
        // afterwards together with RMD. By the time RMD goes out, last in the list, the folder's
        // listed contents are gone. Links are not folders here, so their targets are not entered.
        // The first failure stops the removal, with what was already deleted staying deleted.
        if (entry.info.type == ItemType::Folder)
            TRY(remove_tree_at(child, shown));
        else
            files.push_back("DELE " + text_of(child));
    }
    files.push_back("RMD " + text_of(folder));
    return run_commands(files, "remove_all", shown);
}

Result<void> FtpStorageImpl::remove_tree(const Place& folder) {
    if (is_top(folder))
        return fail(failure_at("remove_all", shown_path(folder), LayerKind::PermissionDenied, "the top of the connection cannot be removed"));
    auto path = TRY(server_path(folder.inner, "remove_all"));
    auto info = TRY(stat_path(path, Follow::No, "remove_all", shown_path(folder)));
    // A file or link is deleted directly, as it has no contents to list.
    if (info.type != ItemType::Folder)
        return run_commands({"DELE " + text_of(path)}, "remove_all", shown_path(folder));
    return remove_tree_at(path, shown_path(folder));
}

Result<void> FtpStorageImpl::rename(const Place& from, const Place& to) {
    if (is_top(from) || is_top(to))
        return fail(failure_at("rename", shown_path(from), LayerKind::PermissionDenied, "the top of the connection cannot be renamed"));
    auto source = TRY(server_path(from.inner, "rename"));
    auto target = TRY(server_path(to.inner, "rename"));
    // NOTE: RNTO replaces what is there on most servers; the check keeps an existing item, though
    // one made between it and the rename by someone else is not seen.
    auto existing = stat_path(target, Follow::No, "rename", shown_path(to));
    // Renaming an item to its own name ends here too, because the item itself is found at the
    // target.
    if (existing)
        return fail(failure_at("rename", shown_path(to), LayerKind::AlreadyExists, "something of that name is already there"));
    if (!existing.error().is_not_found())
        return std::unexpected(existing.error());
    return run_commands({"RNFR " + text_of(source), "RNTO " + text_of(target)}, "rename", shown_path(from));
}

// ---- the walk -------------------------------------------------------------------------------------

Result<void> FtpStorageImpl::walk(const Place& root, const WalkVisitor& visit) {
    auto start = TRY(server_path(root.inner, "list"));
    struct Pending {
        ServerPath path;
        std::string relative; // text, "/" between names
    };
    // An explicit stack in place of recursion, so deep trees do not use up the call stack. Each
    // entry keeps the path in server bytes for requests and the relative path as text for the
    // visitor. The root's own items have an empty relative folder, those in "a" have "a", and
    // those in "a/b" have "a/b".
    std::vector<Pending> stack{{start, {}}};
    while (!stack.empty()) {
        auto folder = std::move(stack.back());
        stack.pop_back();
        // A folder that cannot be read ends the whole walk with its error; items already visited
        // are not taken back.
        auto entries = TRY(read_folder(folder.path, "list", root.inner));
        std::vector<Pending> below;
        for (const auto& entry : entries) {
            auto name = name_text(entry.name);
            // The visitor sees every entry of a folder before any sub-folder is opened. Its answer
            // matters only for folders: links are reported but not entered, so a link that points
            // upwards cannot make the walk run in circles.
            Enter enter = visit(WalkItem{folder.relative, name, entry.info});
            if (entry.info.type != ItemType::Folder || enter == Enter::No)
                continue;
            auto path = folder.path;
            path.push_back(entry.name);
            below.push_back({std::move(path), folder.relative.empty() ? name : folder.relative + "/" + name});
        }
        // Visited in listing order: the first sub-folder listed is walked first.
        stack.insert(stack.end(), std::make_move_iterator(below.rbegin()), std::make_move_iterator(below.rend()));
    }
    return {};
}

} // namespace

Result<std::shared_ptr<FtpStorage>> FtpStorage::open(FtpSettings settings) {
    // The endpoint is read before `settings` is moved from. Nothing is sent to the server here, so
    // a wrong password or an unreachable host shows up with the first operation.
    auto server = TRY(parse_endpoint(settings.endpoint));
    return std::make_shared<FtpStorageImpl>(std::move(settings), std::move(server));
}

} // namespace qv::storage
