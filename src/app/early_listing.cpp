// The start folder's listing made during start-up, handed to the page's first calls for it.
#include "app/early_listing.hpp"

#include "app/await.hpp"
#include "platform/posix.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace qv {

// Device and inode catch another folder put at the same path; the two times, compared to the
// nanosecond, catch a change within the same folder.
bool EarlyListing::Stamp::operator==(const Stamp& other) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return device == other.device && inode == other.inode && same(modified, other.modified) &&
           same(changed, other.changed);
}

bool EarlyListing::Stamp::settled() const {
    auto since_epoch = [](const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); };
    // The later time counts: modified 900 ms ago but changed 40 ms ago gives 40 ms, under the 100
    // ms limit, so not settled. A time in the future gives a negative age and fails too.
    auto last = std::max(since_epoch(modified), since_epoch(changed));
    return std::chrono::system_clock::now().time_since_epoch() - last >= kSettledAfter;
}

std::optional<EarlyListing::Stamp> EarlyListing::stamp_of(const std::string& path) {
    auto info = posix::stat(path, posix::Follow::Yes);
    if (!info)
        return std::nullopt;
    return Stamp{info->st_dev, info->st_ino, info->st_mtim, info->st_ctim};
}

void EarlyListing::start(boost::asio::thread_pool& pool, std::string path) {
    {
        std::lock_guard lock(m_mutex);
        // m_path is never cleared, so it marks that a listing was started. It is set together with
        // m_running before the post, so a ready() call right after start() already waits.
        if (!m_path.empty())
            return;
        m_path = path;
        m_running = true;
    }
    boost::asio::post(pool, [self = shared_from_this(), path = std::move(path)] {
        // NOTE: stamped before the read, so a change made while it reads makes the stamp stale rather
        // than hiding behind it.
        auto stamp = stamp_of(path);
        if (stamp && !stamp->settled())
            stamp.reset();
        self->finish(stamp, fs::list_dir_text(path));
    });
}

void EarlyListing::finish(std::optional<Stamp> stamp, Result<json_text::Written> listing) {
    std::vector<std::function<void(bool)>> waiters;
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        // A failed read is not kept, nor one of a folder too freshly changed to be stamped: the page's
        // own call reads again.
        if (stamp && listing) {
            m_stamp = stamp;
            m_listing = std::move(*listing);
            m_made = std::chrono::steady_clock::now();
            m_uses = kUses;
        }
        // Swapped out under the lock that clears m_running, so no waiter is left behind, and
        // called after its release, since a resumed caller may go on to take(), which locks
        // m_mutex again.
        waiters.swap(m_waiters);
    }
    for (auto& done : waiters)
        done(true);
}

boost::asio::awaitable<bool> EarlyListing::ready(std::string_view path) {
    auto start = [self = shared_from_this(), path = std::string(path)](std::function<void(bool)> done) {
        {
            std::lock_guard lock(self->m_mutex);
            if (self->m_running && path == self->m_path) {
                self->m_waiters.push_back(std::move(done));
                return;
            }
        }
        // True says only that there is nothing to wait for; take() tells whether a listing was
        // kept.
        done(true);
    };
    return await_completion<bool>(std::move(start));
}

std::optional<json_text::Written> EarlyListing::take(std::string_view path) {
    std::optional<Stamp> stamp;
    {
        std::lock_guard lock(m_mutex);
        if (!m_listing || path != m_path)
            return std::nullopt;
        stamp = m_stamp;
    }
    bool unchanged = stamp_of(std::string(path)) == stamp;
    std::lock_guard lock(m_mutex);
    // The lock was free during the disk check, so another take() may have used up or dropped the
    // listing.
    if (!m_listing)
        return std::nullopt;
    if (!unchanged || std::chrono::steady_clock::now() - m_made >= kFreshFor) {
        m_listing.reset();
        return std::nullopt;
    }
    // With kUses at 2, the first call leaves 1 and gets a copy; the second reaches 0 and moves the
    // text out, leaving m_listing empty.
    if (--m_uses > 0)
        return m_listing;
    return std::exchange(m_listing, std::nullopt);
}

} // namespace qv
