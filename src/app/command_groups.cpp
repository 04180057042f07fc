// The whole command table of the program.
#include "app/command_groups.hpp"

#include "app/commands.hpp"

namespace qv {

// Fills the table by letting each group add its own names. Lookup does not depend on the order,
// but a name used by two groups makes registration throw std::logic_error.
void register_all_commands(CommandTable& table) {
    register_core_commands(table);
    register_fs_commands(table);
    register_find_commands(table);
    register_item_commands(table);
    register_desktop_commands(table);
    register_updater_commands(table);
    register_transfer_commands(table);
    register_archive_commands(table);
    register_connection_commands(table);
    register_remote_commands(table);
    register_rescue_commands(table);
#ifdef QUORVEL_AUTOMATION
    register_automation_commands(table);
#endif
}

} // namespace qv
