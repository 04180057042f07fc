// Commands of automation builds only: they let end-to-end tests push the bridge to its edges.
#include "app/command_groups.hpp"
#include "app/commands.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>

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
    // Answers after `ms` milliseconds without holding a worker, for answers that outlive a page.
    table.async("qv_test_sleep", {"ms"}, [](App& app, std::uint64_t ms) -> Task<std::uint64_t> {
        boost::asio::steady_timer timer(app.runtime().async(), std::chrono::milliseconds(std::min<std::uint64_t>(ms, 60000)));
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_return ms;
    });
    table.sync("qv_test_echo", {"text"}, [](std::string text) -> Result<std::string> { return text; });
    table.sync("qv_test_fail", {"text"}, [](std::string text) -> Result<void> { return fail(text); });
    table.sync("qv_test_emit", {"name", "text"}, [](App& app, std::string name, std::string text) -> Result<void> {
        app.emit(name, EchoEvent{std::move(text)});
        return {};
    });
}

} // namespace qv
