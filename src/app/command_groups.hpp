// Every group of commands the page can call; each group registers its own names.
#pragma once

#include <string>

namespace qv {

class CommandTable;

// The folder `start_path` answers: the home folder.
std::string start_path();

// The dispatcher's own commands and the shell operations the page may call.
void register_core_commands(CommandTable& table);
// Folder listings, the drive list, folder sizes and preview reads.
void register_fs_commands(CommandTable& table);
// find_start and find_cancel.
void register_find_commands(CommandTable& table);
// New folder, rename, duplicate, the trash and permanent delete.
void register_item_commands(CommandTable& table);
// The clipboard, opening items with other programs, and the shell's dialogs.
void register_desktop_commands(CommandTable& table);
// plan_transfer, start_transfer and cancel_transfer: copies and moves.
void register_transfer_commands(CommandTable& table);
// temp_extract: local copies of archive members.
void register_archive_commands(CommandTable& table);
// The saved connections: list, save, delete, reorder, connection_has_secret.
void register_connection_commands(CommandTable& table);
// make_dir_remote, delete_remote_permanent, test_connection, open_mount, mount_status.
void register_remote_commands(CommandTable& table);
// The photos rescue: the bridge, its autostart setting, the items, approvals, filing from "photos://",
// and the media check of any file.
void register_rescue_commands(CommandTable& table);
// The updater's shell operations: check, download and install, release a pending update.
void register_updater_commands(CommandTable& table);
// Commands that exist only in automation builds, for end-to-end tests of the bridge.
void register_automation_commands(CommandTable& table);

// All of the above that this build has.
void register_all_commands(CommandTable& table);

} // namespace qv
