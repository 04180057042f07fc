// The page's rescue commands: the bridge's start and state, its autostart setting, the items and
// their counts, approvals, and queueing "photos://" entries for filing into a local folder.
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "rescue/bridge.hpp"
#include "rescue/bridge_file.hpp"
#include "rescue/media.hpp"
#include "rescue/operations.hpp"
#include "rescue/photos.hpp"
#include "storage/local.hpp"
#include "xfer/runner.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

namespace {

struct BridgeInfo {
    bool running = false;
    std::uint16_t port = 0;
    std::string token;
    bool auto_discoverable = false;
};
BOOST_DESCRIBE_STRUCT(BridgeInfo, (), (running, port, token, auto_discoverable))

constexpr std::string_view kPickDestination = "Pick a destination folder in the other panel";
constexpr std::string_view kLocalOnly =
    "Photos items can only be filed to a local folder for now; point the other panel at a disk";

BridgeInfo bridge_info(const Bridge::Info& info) {
    return {info.running, info.port, info.token, auto_discoverable(info.port)};
}

Task<BridgeInfo> start_bridge_now(App& app, std::shared_ptr<Bridge> bridge, std::shared_ptr<Store> store,
                                  std::optional<std::uint16_t> port) {
    BridgeServices services{
        std::move(store), std::move(bridge), {&app.runtime().async(), &app.runtime().blocking()}};
    // NOTE: the start reads and writes the token file and binds while holding the start gate.
    auto work = [services = std::move(services), data_dir = app.data_dir(), port] {
        return start_bridge_on_demand(services, data_dir, port);
    };
    auto started = co_await app.runtime().on_blocking(std::move(work));
    if (!started)
        co_return std::unexpected(std::move(started).error());
    co_return bridge_info(*started);
}

Result<void> set_autostart(App& app, bool autostart, std::optional<std::uint16_t> port) {
    auto data_dir = TRY(app.data_dir());
    auto settings = read_bridge_settings(data_dir);
    settings.autostart = autostart;
    if (port)
        settings.port = *port;
    return write_bridge_settings(data_dir, settings);
}

bool autostart(App& app) {
    auto data_dir = app.data_dir();
    return !data_dir || read_bridge_settings(*data_dir).autostart;
}

struct Destination {
    std::string text; // as the user typed it, less the white space around it
    Place place;
};

// The folder to file into. Only a real folder on this computer will do: the filing moves files with
// local calls, and a relative text would depend on the program's working folder.
Result<Destination> destination_folder(std::string_view dest_dir) {
    auto trimmed = trim_white_space(dest_dir);
    if (trimmed.empty())
        return fail(std::string(kPickDestination));
    auto place = parse_place(trimmed);
    if (!place || place->kind != PlaceKind::Local)
        return fail(std::string(kLocalOnly));
    return Destination{std::string(trimmed), std::move(*place)};
}

Result<std::uint64_t> request_photos_transfer(Store& store, const std::vector<std::string>& names,
                                              const std::string& dest_dir, bool delete_after) {
    auto destination = TRY(destination_folder(dest_dir));
    auto keys = media_keys_for_names(named_photo_items(store), names);
    if (keys.empty())
        return fail("Nothing selected");
    // NOTE: made now, not at filing time: a USB key unplugged by then would leave its mount point an
    // empty folder on the internal disk, and the photos would land there.
    auto disk = storage::local_storage();
    TRY(in_context(xfer::make_folders(*disk, destination.place), destination.text));
    return request_transfer(store, keys, destination.text, delete_after);
}

// The bodies below wait on the store's items lock, which a write of the rescue file holds; they
// wait on a pool so the window never stalls behind a slow disk.

Task<std::vector<Item>> items_of(App& app, std::shared_ptr<Store> store) {
    auto work = [store = std::move(store)] { return Result<std::vector<Item>>(rescue_items(*store)); };
    co_return co_await app.runtime().on_interactive(std::move(work));
}

Task<RescueSummary> summary_of(App& app, std::shared_ptr<Store> store) {
    auto work = [store = std::move(store)] { return Result<RescueSummary>(rescue_summary(*store)); };
    co_return co_await app.runtime().on_interactive(std::move(work));
}

Task<std::uint64_t> approve(App& app, std::shared_ptr<Store> store, std::vector<std::string> keys,
                            bool approved) {
    auto work = [store = std::move(store), keys = std::move(keys), approved] {
        return Result<std::uint64_t>(approve_items(*store, keys, approved));
    };
    co_return co_await app.runtime().on_interactive(std::move(work));
}

// On the blocking pool: it makes folders, and a hung mount must not hold the interactive one.
Task<std::uint64_t> request_transfer_from_photos(App& app, std::shared_ptr<Store> store,
                                                 std::vector<std::string> names, std::string dest_dir,
                                                 bool delete_after) {
    auto work = [store = std::move(store), names = std::move(names), dest_dir = std::move(dest_dir),
                 delete_after] { return request_photos_transfer(*store, names, dest_dir, delete_after); };
    co_return co_await app.runtime().on_blocking(std::move(work));
}

// NOTE: a whole JPEG may be read to find its end, so the check runs on the blocking pool, never on
// the window's thread.
Task<rescue::MediaReport> verify_media(App& app, std::string path,
                                       std::optional<std::uint64_t> expected_bytes,
                                       std::optional<bool> rounded) {
    std::optional<std::uint64_t> tolerance;
    if (rounded.value_or(false) && expected_bytes)
        tolerance = size_tolerance(*expected_bytes);
    auto work = [path = std::move(path), expected_bytes, tolerance] {
        return Result<rescue::MediaReport>(rescue::verify_media_file(path, expected_bytes, tolerance));
    };
    co_return co_await app.runtime().on_blocking(std::move(work));
}

} // namespace

void register_rescue_commands(CommandTable& table) {
    table.async("rescue_bridge_start", {"port"},
                [](App& app, std::shared_ptr<Bridge> bridge, std::shared_ptr<Store> store,
                   std::optional<std::uint16_t> port) -> Task<BridgeInfo> {
                    return start_bridge_now(app, std::move(bridge), std::move(store), port);
                });
    table.sync("rescue_bridge_info", {}, [](std::shared_ptr<Bridge> bridge) -> Result<BridgeInfo> {
        return bridge_info(bridge->info());
    });
    table.sync(
        "rescue_set_autostart", {"autostart", "port"},
        [](App& app, bool on, std::optional<std::uint16_t> port) { return set_autostart(app, on, port); });
    table.sync("rescue_autostart", {}, [](App& app) -> Result<bool> { return autostart(app); });
    table.async("rescue_items", {}, [](App& app, std::shared_ptr<Store> store) -> Task<std::vector<Item>> {
        return items_of(app, std::move(store));
    });
    table.async("rescue_summary", {}, [](App& app, std::shared_ptr<Store> store) -> Task<RescueSummary> {
        return summary_of(app, std::move(store));
    });
    table.async("rescue_approve", {"mediaKeys", "approved"},
                [](App& app, std::shared_ptr<Store> store, std::vector<std::string> keys,
                   bool approved) -> Task<std::uint64_t> {
                    return approve(app, std::move(store), std::move(keys), approved);
                });
    table.async("verify_media", {"path", "expectedBytes", "rounded"},
                [](App& app, std::string path, std::optional<std::uint64_t> expected_bytes,
                   std::optional<bool> rounded) -> Task<rescue::MediaReport> {
                    return verify_media(app, std::move(path), expected_bytes, rounded);
                });
    table.async("photos_request_transfer", {"names", "destDir", "deleteAfter"},
                [](App& app, std::shared_ptr<Store> store, std::vector<std::string> names,
                   std::string dest_dir, bool delete_after) -> Task<std::uint64_t> {
                    return request_transfer_from_photos(app, std::move(store), std::move(names),
                                                        std::move(dest_dir), delete_after);
                });
}

} // namespace qv
