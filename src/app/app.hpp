// The application handle command bodies receive: shell, runtime, state objects, events.
#pragma once

#include "app/early_listing.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "base/json_text.hpp"
#include "conn/registry.hpp"
#include "platform/shell.hpp"
#include "rescue/state.hpp"

#include <memory>

namespace qv {

// The five objects that live for the whole run, in the order start-up registers them, and the start
// folder's early listing.
struct StateObjects {
    Transfers transfers;
    Finds finds;
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    std::shared_ptr<Store> store = std::make_shared<Store>();
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>();
    std::shared_ptr<EarlyListing> early_listing = std::make_shared<EarlyListing>();
};

class App {
public:
    App(Shell& shell, Runtime& runtime, StateObjects& state) : m_shell(shell), m_runtime(runtime), m_state(state) {}

    Shell& shell() { return m_shell; }
    Runtime& runtime() { return m_runtime; }
    Transfers& transfers() { return m_state.transfers; }
    Finds& finds() { return m_state.finds; }
    std::shared_ptr<Registry> registry() { return m_state.registry; }
    std::shared_ptr<Store> store() { return m_state.store; }
    std::shared_ptr<Bridge> bridge() { return m_state.bridge; }
    std::shared_ptr<EarlyListing> early_listing() { return m_state.early_listing; }

    Result<std::filesystem::path> config_dir() { return m_shell.config_dir(); }
    Result<std::filesystem::path> data_dir() { return m_shell.data_dir(); }

    // Writes the payload as JSON once and sends it to every window. A refused name is ignored.
    template <class T>
    void emit(std::string_view event, const T& payload) {
        if (!is_valid_event_name(event))
            return;
        m_shell.emit(event, json_text::to_text(payload));
    }

private:
    Shell& m_shell;
    Runtime& m_runtime;
    StateObjects& m_state;
};

} // namespace qv
