// The rejection frame around an argument that could not be bound.
#include "app/binding.hpp"

namespace qv::binding {

// Builds the texts that binding::bind rejects a call with. The other two functions only word the
// detail and pass it through invalid_args, so the key and the command name appear twice in their
// results, once in the frame and once in the detail.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

std::string missing_key(std::string_view key, std::string_view command) {
    return invalid_args(key, command,
                        "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string bytes_payload(std::string_view key, std::string_view command) {
    return invalid_args(key, command,
                        "command " + std::string(command) + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
}

} // namespace qv::binding
