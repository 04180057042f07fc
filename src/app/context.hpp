// Everything the shell needs before it opens the window, built once at start-up.
#pragma once

#include "app/assets.hpp"
#include "app_config.hpp"

#include <span>

namespace qv {

struct AppContext {
    config::AppConfig config;
    AssetTable assets;
    std::span<const ScriptHash> script_hashes;
    config::ProductInfo product;
    config::WindowIcon icon;
    config::PermissionSet permissions;
};

AppContext build_app_context(AssetTable assets, std::span<const ScriptHash> script_hashes);

} // namespace qv
