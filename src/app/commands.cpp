// Dispatch by exact name.
#include "app/commands.hpp"

namespace qv {

// Looks commands up by exact name and hands the call to the stored runner. True means only that a
// command was found; binding errors and failures travel through the call's reply.
bool CommandTable::dispatch_invoke(App& app, Call call) const {
    auto it = m_entries.find(call.name);
    if (it == m_entries.end())
        return false;
    it->second.run(app, std::move(call));
    return true;
}

std::optional<Mode> CommandTable::mode(std::string_view name) const {
    auto it = m_entries.find(std::string(name));
    if (it == m_entries.end())
        return std::nullopt;
    return it->second.mode;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

} // namespace qv
