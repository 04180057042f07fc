// Assembling the application context.
#include "app/context.hpp"

namespace qv {

AppContext build_app_context(AssetTable assets, std::span<const ScriptHash> script_hashes) {
    // script_hashes is a span, so the context only points at the caller's array, which must
    // outlive it and every copy of it.
    return AppContext{
        .config = config::app_config(),
        .assets = assets,
        .script_hashes = script_hashes,
        .product = config::product_info(),
        .icon = config::default_window_icon(),
        .permissions = config::permission_set(),
    };
}

} // namespace qv
