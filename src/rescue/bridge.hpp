// The photos bridge: a small HTTP server on 127.0.0.1 through which the browser extension reaches
// the rescue store, started once per run.
#pragma once

#include "base/error.hpp"
#include "rescue/bridge_routes.hpp"
#include "rescue/state.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr std::string_view kStoreFileName = "photos-rescue.json";

// The ports a start tries, in order: the given one (unless 0), those of 8787, 8788 and 8789 that
// differ from it, then 0 for any free port the system picks.
std::vector<std::uint16_t> candidate_ports(std::optional<std::uint16_t> port);
// Whether the extension finds a bridge on `port` by itself: it looks on the usual ports only.
bool auto_discoverable(std::uint16_t port);

// Listens on 127.0.0.1 at `port` (0: any free one) and serves the routes there for the rest of the
// run. Answers the bound port.
Result<std::uint16_t> bind_bridge(BridgeState state, BridgePools pools, std::uint16_t port);
// Binds the first candidate port that can be bound; when none can, one text naming every failure.
Result<std::uint16_t> start_bridge(const std::string& token, const std::shared_ptr<Store>& store,
                                   BridgePools pools, std::optional<std::uint16_t> port);

// What a start of the whole bridge works with.
struct BridgeServices {
    std::shared_ptr<Store> store;
    std::shared_ptr<Bridge> bridge;
    BridgePools pools;
};

// The start-up's start with the saved token and port (0 for none). A failure is dropped: the page
// can still start the bridge and see why it does not.
void autostart_bridge(const BridgeServices& services, const std::string& token, std::uint16_t port);

// The page's start: answers the running bridge as it is, else loads the rescue file when the store
// has none yet, makes sure a token exists in `data_dir` and starts a server. Items the user queued
// in this run keep their folder: a store that already has its file is not reloaded.
// NOTE: blocks on the token file and the bind; run it on a worker.
Result<Bridge::Info> start_bridge_on_demand(const BridgeServices& services,
                                            const Result<std::filesystem::path>& data_dir,
                                            std::optional<std::uint16_t> port);

} // namespace qv
