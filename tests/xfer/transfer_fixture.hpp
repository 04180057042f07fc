// Helpers of the transfer tests: trees in temporary folders, recorded events, a standing clock, a small
// file system of its own.
#pragma once

#include "../fs/fixture.hpp"
#include "xfer/progress.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <sys/mount.h>

namespace qv::test {

inline bool present(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

inline ino_t inode_of(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Every path below `root`, relative to it, folders with a trailing "/": what a tree holds, leftovers
// of unfinished copies included.
inline std::set<std::string> tree_of(const std::string& root) {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string relative = it->path().lexically_relative(root).string();
        names.insert(it->is_directory() && !it->is_symlink() ? relative + "/" : relative);
    }
    return names;
}

// Records every event as its JSON text, progress and done alike.
class RecordingTransferEvents final : public xfer::TransferEvents {
  public:
    void progress(const xfer::TransferProgress& event) override {
        std::lock_guard lock(m_mutex);
        progresses.push_back(event);
        if (on_progress)
            on_progress(event);
    }
    void done(const xfer::TransferDone& event) override {
        std::lock_guard lock(m_mutex);
        dones.push_back(event);
    }
    std::string done_json() const {
        return dones.size() == 1 ? boost::json::serialize(boost::json::value_from(dones[0]))
                                 : "no single done";
    }

    std::vector<xfer::TransferProgress> progresses;
    std::vector<xfer::TransferDone> dones;
    std::function<void(const xfer::TransferProgress&)> on_progress;

  private:
    std::mutex m_mutex;
};

// A clock that stands still until the test moves it.
struct StandingClock {
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
    xfer::Clock clock() const {
        return [now = now] { return *now; };
    }
    void advance(std::chrono::milliseconds by) { *now += by; }
};

// A tmpfs of the given size mounted on a fresh folder, for full disks and moves across file systems.
// Mounting needs root (or the right to mount): `mounted()` says whether it worked.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& at, std::string size) : m_at(at) {
        std::filesystem::create_directories(at);
        std::string options = "size=" + size + ",mode=0755";
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    std::string operator/(std::string_view name) const { return m_at + "/" + std::string(name); }

  private:
    std::string m_at;
    bool m_mounted = false;
};

// Where the tests' Recycle Bin is: a private data folder set before the first test runs.
std::string trash_files_dir();

} // namespace qv::test
