// The compiled-in configuration of the program.
#include "app_config.hpp"

#include "build_settings.hpp"

#include <algorithm>

namespace qv::config {

// The page's own scheme and the viewer's file scheme; no remote origin, no inline script. Media play
// from the loopback origin that start-up adds (see with_media_origin).
static constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: asset:; media-src 'self' blob:; font-src 'self' data:; "
    "connect-src 'self'; frame-src asset:; object-src 'none'; base-uri 'none'; form-action 'none'";

// Builds a fresh configuration on each call, copying the string_view constants into strings the
// result owns. The window label "main" is also the window_label in permission_set; change both
// together, or the grants name a window that does not exist. The policy here has no loopback
// origin yet; with_media_origin adds it to a copy.
AppConfig app_config() {
    return AppConfig{
        .product_name = std::string(kProductName),
        .version = std::string(kVersion),
        .identifier = std::string(kIdentifier),
        .windows = {WindowSettings{
            .label = "main",
            .page = "index.html",
            .title = "Quorvel",
            .width = 1280,
            .height = 800,
            .min_width = 900,
            .min_height = 500,
        }},
        .security = {.content_security_policy = std::string(kPolicy)},
        // A build without a feed has no endpoint; its checks fail with a clear text.
        .updater = {.endpoints = build::kUpdateFeed.empty() ? std::vector<std::string>{}
                                                            : std::vector<std::string>{std::string(build::kUpdateFeed)},
                    .pubkey = std::string(build::kUpdatePubkey)},
    };
}

// Works on a copy and puts the origin at the end of the existing media-src list: with origin X,
// "media-src 'self' blob:; font-src" becomes "media-src 'self' blob: X; font-src". A policy
// without that directive comes back unchanged, since none is created.
std::string with_media_origin(std::string_view policy, std::string_view origin) {
    std::string out(policy);
    static constexpr std::string_view kDirective = "media-src ";
    auto at = out.find(kDirective);
    if (origin.empty() || at == std::string::npos)
        return out;
    // The search starts at the directive, so semicolons of earlier directives are skipped. A
    // directive that closes the policy without a semicolon gets the origin appended at the very
    // end.
    auto end = out.find(';', at);
    out.insert(end == std::string::npos ? out.size() : end, " " + std::string(origin));
    return out;
}

std::string_view support_mail() { return build::kSupportMail; }

// The version is spelled out as numbers and not parsed from kVersion, so a release has to change
// both places.
ProductInfo product_info() {
    return ProductInfo{
        .name = std::string(kProductName),
        .version = {0, 9, 22},
        .authors = "Halvane",
        .description = std::string(kDescription),
        .package_name = "app",
    };
}

// Only the shell operations the page calls; every program command is outside this list.
PermissionSet permission_set() {
    return PermissionSet{
        .window_label = "main",
        .grants =
            {
                {"plugin:app|version", {}},
                {"plugin:app|name", {}},
                {"plugin:opener|open_url", {"mailto:*", "tel:*", "http://*", "https://*"}},
                {"plugin:opener|open_path", {}},
                {"plugin:opener|reveal_item_in_dir", {}},
                {"plugin:asset|register", {}},
                {"plugin:asset|media", {}},
                {"plugin:menu|popup", {}},
                {"plugin:window|claim_keys", {}},
                {"plugin:process|restart", {}},
                {"plugin:updater|check", {}},
                {"plugin:updater|download_and_install", {}},
                {"plugin:resources|close", {}},
            },
    };
}

// Compares the whole key exactly; patterns play no part here. The pointer leads into grants, so it
// is valid only while this set lives and its list is unchanged: keep the set in a variable before
// calling.
const Permission* PermissionSet::find(std::string_view key) const {
    auto it = std::find_if(grants.begin(), grants.end(), [&](const Permission& p) { return p.key == key; });
    return it == grants.end() ? nullptr : &*it;
}

WindowIcon default_window_icon() {
    // A grey rounded square with two lighter panels: drawn, not loaded.
    WindowIcon icon;
    constexpr int n = WindowIcon::kSize;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Rows run from the top, four bytes a pixel: x = 3, y = 1 gives (1 * 32 + 3) * 4 =
            // 140.
            auto* px = &icon.rgba[(y * n + x) * 4];
            bool corner = (x < 2 || x >= n - 2) && (y < 2 || y >= n - 2);
            // Rows 6 to 27, columns 4 to 14 and 17 to 27: two panels of 11 columns with a gap of
            // two, clear of the transparent 2 x 2 corners.
            bool panel = y >= 6 && y < n - 4 && ((x >= 4 && x < 15) || (x >= 17 && x < n - 4));
            std::uint8_t shade = panel ? 0xd8 : 0x6a;
            px[0] = px[1] = px[2] = shade;
            px[3] = corner ? 0 : 0xff;
        }
    }
    return icon;
}

bool matches_scope(std::string_view pattern, std::string_view text) {
    // Iterative glob with backtracking to the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // The star is tested before plain equality, so a "*" in the text cannot use it up as a
        // literal. The run starts out empty.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and the rest of the pattern
            // starts over. For "*ab" on "aab", the "b" fails at index 1, mark becomes 1, and "ab"
            // then matches from there.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "mailto:*" accepts "mailto:" alone; any other
    // leftover means the text ended too early.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace qv::config
