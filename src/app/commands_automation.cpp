// Commands of automation builds only: they let end-to-end tests push the bridge to its edges.
#include "app/command_groups.hpp"
#include "app/commands.hpp"

namespace qv {

struct EchoEvent {
    std::string text;
};
BOOST_DESCRIBE_STRUCT(EchoEvent, (), (text))

void register_automation_commands(CommandTable& table) {
    // `size` bytes counting 0, 1, ..., 255, 0, ...: NULs and every other byte value included.
    table.async("qv_test_bytes", {"size"}, [](std::uint64_t size) -> Result<Bytes> {
        if (size > 64 * 1024 * 1024)
            return fail("too large");
        Bytes bytes(size);
        for (std::uint64_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i);
        return bytes;
    });
    table.sync("qv_test_echo", {"text"}, [](std::string text) -> Result<std::string> { return text; });
    table.sync("qv_test_fail", {"text"}, [](std::string text) -> Result<void> { return fail(text); });
    table.sync("qv_test_emit", {"name", "text"}, [](App& app, std::string name, std::string text) -> Result<void> {
        app.emit(name, EchoEvent{std::move(text)});
        return {};
    });
}

} // namespace qv
