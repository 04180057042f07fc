// The bridge token and the bridge settings, kept together in "bridge-token.json".
#pragma once

#include "base/bytes.hpp"
#include "base/error.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kBridgeFileName = "bridge-token.json";
// A token older than 90 days is replaced when the bridge next starts.
inline constexpr std::uint64_t kTokenLifetimeMs = 7'776'000'000;

struct BridgeSettings {
    bool autostart = true;
    std::uint16_t port = 0; // the port to try first; 0 for none
};

// The file's object; an empty one when the file cannot be read or holds no JSON object.
boost::json::object read_bridge_file(const std::filesystem::path& folder);
// Writes the object whole, keys in ascending byte order, creating the folder first.
Result<void> write_bridge_file(const std::filesystem::path& folder, const boost::json::object& object);

BridgeSettings read_bridge_settings(const std::filesystem::path& folder);
// Stores both settings and keeps every other key. A failed write answers "<path>: <system error
// text>": the user changed a setting and must hear that it did not stick.
Result<void> write_bridge_settings(const std::filesystem::path& folder, const BridgeSettings& settings);

// The token to use: the stored one while it is at most 90 days old at `now_ms`, else a new one,
// stored with its time of issue and answered even when it could not be stored. Fails only when
// the system's random generator does.
Result<std::string> ensure_bridge_token(const std::filesystem::path& folder, std::uint64_t now_ms);
Result<std::string> ensure_bridge_token(const std::filesystem::path& folder);

// Each byte as two lower-case hexadecimal digits, appended to `text`.
void append_hex(const Bytes& bytes, std::string& text);
// Whether a request's token is the bridge's, in time that does not depend on where they differ.
// An empty bridge token matches nothing.
bool token_matches(std::string_view bridge_token, std::string_view given);

} // namespace qv
