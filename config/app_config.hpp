// What is fixed when the program is built: identity, the one window, the page's permissions,
// the updater's settings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::config {

inline constexpr std::string_view kProductName = "Quorvel";
inline constexpr std::string_view kVersion = "0.9.22";
inline constexpr std::string_view kIdentifier = "com.halvane.quorvel";
inline constexpr std::string_view kDescription = "Two-panel keyboard-first file manager";

struct WindowSettings {
    std::string label;
    std::string page; // an embedded file
    std::string title;
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints; // the feed's https address; none in a build without a feed
    std::string pubkey; // base64 of a two-line minisign public-key file
};

struct SecuritySettings {
    // Sent with every page of the program's own origin.
    std::string content_security_policy;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    UpdaterSettings updater;
};

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
};

struct ProductInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// One shell operation the page may call, "plugin:<group>|<operation>", with its scope.
struct Permission {
    std::string key;
    std::vector<std::string> url_scope; // address patterns, "*" for any run of characters
};

struct PermissionSet {
    std::string window_label; // the only window the grants apply to
    std::vector<Permission> grants;

    const Permission* find(std::string_view key) const;
};

// The default window icon: 32 x 32 RGBA.
struct WindowIcon {
    static constexpr int kSize = 32;
    std::array<std::uint8_t, kSize * kSize * 4> rgba{};
};

AppConfig app_config();
// `policy` with `origin` added to the sources media may play from; unchanged for an empty origin.
std::string with_media_origin(std::string_view policy, std::string_view origin);
ProductInfo product_info();
PermissionSet permission_set();
WindowIcon default_window_icon();
// Where problem reports are mailed; empty in a build without one.
std::string_view support_mail();

// "*" matches any run of characters; everything else matches itself.
bool matches_scope(std::string_view pattern, std::string_view text);

} // namespace qv::config
