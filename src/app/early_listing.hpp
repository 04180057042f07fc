// The start folder listed while the window and the page are still loading, so the page's first look at
// it is answered from that work instead of a second read.
#pragma once

#include "fs/listing.hpp"

#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class EarlyListing : public std::enable_shared_from_this<EarlyListing> {
  public:
    // Both panels open at the start folder when nothing else is saved.
    static constexpr int kUses = 2;
    // Later than this after it was made, the listing is read again: files in the folder may have changed
    // without the folder itself showing it.
    static constexpr std::chrono::seconds kFreshFor{5};
    // A folder changed this shortly before it is read is not kept: the system stamps changes with a
    // clock that ticks every few milliseconds, so a second change in the same tick would leave the
    // same change times behind.
    static constexpr std::chrono::milliseconds kSettledAfter{100};

    // Lists `path` on `pool`; once per run, before the page can ask. A second call does nothing.
    void start(boost::asio::thread_pool& pool, std::string path);

    // Completes once no early listing of `path` is under way any more; at once for any other path.
    // Holds no thread while it waits.
    boost::asio::awaitable<bool> ready(std::string_view path);

    // The early listing of `path`, when it is done and fresh, has uses left and the folder still has
    // the same names as when it was listed (its change times are the same); else none, and the caller
    // lists the folder itself. Checks the folder on disk, holding no lock: call it where disk work runs.
    std::optional<json_text::Written> take(std::string_view path);

  private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
        bool settled() const;
    };
    static std::optional<Stamp> stamp_of(const std::string& path);
    void finish(std::optional<Stamp> stamp, Result<json_text::Written> listing);

    std::mutex m_mutex;
    std::string m_path;
    bool m_running = false;
    std::optional<Stamp> m_stamp;
    std::optional<json_text::Written> m_listing; // the answer text
    std::chrono::steady_clock::time_point m_made;
    int m_uses = 0;
    std::vector<std::function<void(bool)>> m_waiters;
};

} // namespace qv
