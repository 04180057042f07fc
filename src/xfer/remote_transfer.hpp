// Copies and moves that name a connection: every path resolved to its place and its connection's
// storage, then the same runner and the same plan as local jobs.
#pragma once

#include "xfer/local_transfer.hpp"
#include "xfer/records.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {
class Registry;
}

namespace qv::xfer {

inline constexpr std::chrono::milliseconds kRemoteProgressInterval{120};
// keep_both on a job that names a connection tries " (2)" to " (999)", then fails: never overwrites.
inline constexpr std::uint64_t kLastKeepBothNumber = 999;

// Where a job's connections come from: the saved connections' folder and the cache of opened ones.
struct Connections {
    std::filesystem::path config_dir;
    Registry& registry;
};

// The plan of a request that names a connection: every source walked against the destination,
// which need not exist yet; a conflict's `dest` is the target's path inside its connection (the local
// path text for a local one). The whole plan or one text.
Result<TransferPlan> plan_remote(const std::vector<std::string>& sources, const std::string& dest_dir,
                                 const Connections& connections);

// Runs the job to its end on the calling thread (every step waits on a disk or a server): progress at
// most every 120 ms, then its one "transfer-done". Every path is resolved and checked before the first
// byte is written; a cancel seen at any point ends the job as cancelled.
void run_remote_transfer(const TransferJob& job, TransferEvents& events, Clock clock,
                         const Connections& connections);

} // namespace qv::xfer
