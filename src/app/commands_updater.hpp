// The updater's shell operations with the updater handed in, so tests can give it their own feed.
#pragma once

#include "app/commands.hpp"
#include "update/update.hpp"

#include <memory>

namespace qv {

// The updater as this build configures it: its feed, its key, its version, this program's file.
update::Settings build_update_settings();

void register_updater_commands(CommandTable& table, std::shared_ptr<update::Updater> updater);

} // namespace qv
