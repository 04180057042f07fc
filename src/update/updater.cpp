// Checks of the feed, the updates they found, and installing one of them.
#include "update/update.hpp"

#include "platform/opener.hpp"
#include "platform/posix.hpp"
#include "update/feed.hpp"
#include "update/fetch.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

#include <chrono>

namespace qv::update {

// The feed is a small document; anything near this size is not one.
static constexpr std::uint64_t kMaxFeedBytes = 1 << 20;
static constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// What an install needs from the check that found the update. It is kept const and shared, so an
// install can go on reading it after the map has dropped it, and the feed is not fetched again.
struct Updater::Pending {
    std::string version;
    std::string url;
    minisign::Signature signature;
};

namespace {

// Passes download progress on, folding chunks together so the page hears at most ten times a second.
class ProgressReport {
  public:
    // Keeps a reference, so the sink must outlive the report.
    explicit ProgressReport(const ProgressSink& sink) : m_sink(sink) {}

    // Starts the interval too, so the first Progress comes no sooner than 100 ms after this.
    void started(std::uint64_t expected) {
        send({Progress::Phase::Started, expected});
        m_last = Clock::now();
    }
    // With 1000-byte chunks 40, 80 and 120 ms after the start, the first two only add up and the
    // third sends one Progress of 3000. There is no timer: bytes wait until another chunk arrives
    // or finished() is called.
    void received(std::uint64_t bytes) {
        m_unreported += bytes;
        if (Clock::now() - m_last >= kProgressInterval)
            flush();
    }
    void finished() {
        // The remainder goes out first, so the Progress amounts add up to the whole download
        // before Finished.
        flush();
        send({Progress::Phase::Finished, 0});
    }

  private:
    using Clock = std::chrono::steady_clock;

    void flush() {
        if (m_unreported == 0)
            return;
        send({Progress::Phase::Progress, m_unreported});
        m_unreported = 0;
        m_last = Clock::now();
    }
    void send(const Progress& progress) {
        // Calling an empty std::function would throw, so a caller may pass a sink that is empty.
        if (m_sink)
            m_sink(progress);
    }

    const ProgressSink& m_sink;
    std::uint64_t m_unreported = 0;
    Clock::time_point m_last;
};

// Clears the one-install flag however the install ends.
class InstallSlot {
  public:
    explicit InstallSlot(std::atomic<bool>& flag) : m_flag(flag) {
        bool idle = false;
        // Test and set are one atomic step: of two installs starting together, just one finds the
        // flag false and holds the slot.
        m_held = m_flag.compare_exchange_strong(idle, true);
    }
    InstallSlot(const InstallSlot&) = delete;
    InstallSlot& operator=(const InstallSlot&) = delete;
    ~InstallSlot() {
        // A refused install must not clear the flag, or it would free the slot of the one still
        // running.
        if (m_held)
            m_flag = false;
    }
    bool held() const { return m_held; }

  private:
    std::atomic<bool>& m_flag;
    bool m_held = false;
};

Result<Version> running_version(const Settings& settings) {
    auto version = parse_version(settings.current_version);
    if (!version)
        return fail("the running version is not a semantic version: " + settings.current_version);
    return *version;
}

Result<minisign::PublicKey> trusted_key(const Settings& settings) {
    if (settings.pubkey.empty())
        return fail("no update key is configured in this build");
    return minisign::parse_public_key(settings.pubkey);
}

// The feed's file entry, checked before anything is offered: an https address and a signature by
// the trusted key's id.
Result<minisign::Signature> offered_signature(const Feed& feed, const minisign::PublicKey& key) {
    if (!feed.file)
        return fail("the update feed has no file for " + std::string(this_platform()));
    if (!feed.file->url.starts_with("https://"))
        return fail("the update file's address is not an https:// address: " + feed.file->url);
    // The feed carries a whole signature file in base64; the signature lines inside it are base64
    // again and are decoded by parse_signature().
    auto text = minisign::decode_base64(feed.file->signature);
    if (!text)
        return fail("the update's signature is not a minisign signature");
    auto signature = TRY(minisign::parse_signature(*text));
    // Only an early refusal by id. The signature itself can be checked only once the file is
    // there, in minisign::verify().
    if (signature.key_id != key.key_id)
        return fail("the update is signed with a key this build does not trust");
    return signature;
}

} // namespace

// Settings are checked before the network is used. Each check that finds an update stores a new
// entry, even for a version found before, and it stays until release().
Result<std::optional<Available>> Updater::check() {
    if (m_settings.feed.empty())
        return fail("no update feed is configured in this build");
    if (!m_settings.feed.starts_with("https://"))
        return fail("the update feed's address is not an https:// address: " + m_settings.feed);
    auto key = TRY(trusted_key(m_settings));
    auto current = TRY(running_version(m_settings));
    FetchOptions options{"the update feed", m_settings.ca_file, kMaxFeedBytes};
    auto text = TRY(fetch_text(m_settings.feed, options));
    auto feed = TRY(parse_feed(text, this_platform()));
    // Running 1.4.0, a feed naming 1.4.0 or 1.4.0-rc.1 offers nothing, while 1.4.1 does. This
    // comes before the file entry is looked at, so an up-to-date program gets no error about a
    // missing file.
    if (compare(feed.version, current) <= 0)
        return std::nullopt;
    auto signature = TRY(offered_signature(feed, key));

    auto update =
        std::make_shared<const Pending>(Pending{feed.version_text, feed.file->url, std::move(signature)});
    // Taken only now, so a slow download of the feed does not block release() or pending().
    std::lock_guard lock(m_mutex);
    // Numbers are not reused after a release, so an old rid cannot come to mean a later update.
    auto rid = m_next_rid++;
    m_pending.emplace(rid, std::move(update));
    return Available{rid, feed.version_text, feed.notes};
}

// The pointer is copied under the lock, which keeps the entry alive if release() erases it right
// after.
std::shared_ptr<const Updater::Pending> Updater::pending(std::uint64_t rid) {
    std::lock_guard lock(m_mutex);
    auto it = m_pending.find(rid);
    return it == m_pending.end() ? nullptr : it->second;
}

Result<void> Updater::download_and_install(std::uint64_t rid, const ProgressSink& progress) {
    // The install holds its own reference: releasing the handle meanwhile does not stop it.
    auto update = pending(rid);
    if (!update)
        return fail("no pending update " + std::to_string(rid));
    // Lives to the end of the function, so every early return below frees the slot as well.
    InstallSlot slot(m_installing);
    if (!slot.held())
        return fail("an update is already being installed");
    // Parsed before the download, so an unusable key fails before anything is fetched or written.
    auto key = TRY(trusted_key(m_settings));
    auto target = m_settings.target;
    if (target.empty())
        target = TRY(opener::program_file());

    ProgressReport report(progress);
    FetchOptions options{"the update file", m_settings.ca_file, m_settings.max_bytes};
    // Both lambdas capture locals by reference, which holds because replace_file() calls them
    // before it returns.
    auto download = [&](int fd, const std::string& path) -> Result<void> {
        FetchSink sink{
            .started = [&](std::uint64_t expected) { report.started(expected); },
            .chunk = [&](std::span<const std::byte> bytes) -> Result<void> {
                // Written before it is reported, so progress counts bytes handed to the file; a
                // write error ends the download.
                if (auto written = posix::write_all(fd, bytes); !written)
                    return fail(written.error().with_context(path));
                report.received(bytes.size());
                return {};
            },
        };
        TRY(fetch(update->url, options, sink));
        // Finished means downloaded, not installed: the signature check and the rename come after
        // it and can still fail.
        report.finished();
        return {};
    };
    // Gets the bytes mapped from the staging file rather than the chunks as received; an error
    // here stops replace_file() before its rename.
    auto verify = [&](std::span<const std::byte> bytes) {
        return minisign::verify(key, update->signature, bytes);
    };
    // The entry stays pending whatever the outcome, so a failed install can be tried again with
    // the same rid.
    return replace_file(target, download, verify);
}

Result<void> Updater::release(std::uint64_t rid) {
    std::lock_guard lock(m_mutex);
    if (m_pending.erase(rid) == 0)
        return fail("no pending update " + std::to_string(rid));
    return {};
}

} // namespace qv::update
