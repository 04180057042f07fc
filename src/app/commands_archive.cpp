// temp_extract: a local copy of an archive member, for other programs and the viewer.
#include "app/command_groups.hpp"
#include "app/commands.hpp"
#include "archive/archive.hpp"

namespace qv {

void register_archive_commands(CommandTable& table) {
    table.sync("temp_extract", {"path"},
               [](std::string path) -> Result<std::string> { return archive::temp_extract(path); });
}

} // namespace qv
