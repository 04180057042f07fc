// The updater: checks the signed update feed and replaces this program's file with a newer version.
#pragma once

#include "base/error.hpp"

#include <boost/describe/class.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv::update {

// Update files beyond this size are refused while they download.
inline constexpr std::uint64_t kMaxUpdateBytes = 256ull << 20;

struct Settings {
    std::string feed;   // https address of the feed; empty in a build without one
    std::string pubkey; // base64 of the two-line minisign public-key file update files are signed with
    std::string current_version;
    std::filesystem::path target; // the file to replace; empty for this program's own file
    std::string ca_file;          // trust anchors instead of the system's; empty for the system's
    std::uint64_t max_bytes = kMaxUpdateBytes;
};

// What a check found: a newer version, kept under `rid` until it is released.
struct Available {
    std::uint64_t rid = 0;
    std::string version;
    std::string notes;
};
BOOST_DESCRIBE_STRUCT(Available, (), (rid, version, notes))

// How an install's download goes: Started once with the announced size (0 when unknown), Progress
// with the bytes received since the last report, Finished once the whole file is in.
struct Progress {
    enum class Phase { Started, Progress, Finished };
    Phase phase;
    std::uint64_t bytes = 0;
};
using ProgressSink = std::function<void(const Progress&)>;

class Updater {
  public:
    explicit Updater(Settings settings) : m_settings(std::move(settings)) {}

    // None when the feed names no version newer than the running one.
    Result<std::optional<Available>> check();

    // Downloads the update kept under `rid`, verifies its signature and puts it in place of the
    // program's file. The program keeps running as it was until it restarts. One install at a time.
    Result<void> download_and_install(std::uint64_t rid, const ProgressSink& progress);

    // Forgets the update kept under `rid`. An install already running with it goes on.
    Result<void> release(std::uint64_t rid);

  private:
    struct Pending;
    std::shared_ptr<const Pending> pending(std::uint64_t rid);

    const Settings m_settings;
    std::mutex m_mutex;
    std::uint64_t m_next_rid = 1;
    std::map<std::uint64_t, std::shared_ptr<const Pending>> m_pending;
    std::atomic<bool> m_installing{false};
};

} // namespace qv::update
