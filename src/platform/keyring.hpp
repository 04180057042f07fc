// The desktop's secret store (Secret Service over D-Bus): one item per key, found by its target.
#pragma once

#include "base/error.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv::keyring {

// The attributes of an item. Items are looked up by `target` alone, so one written by another
// program under the same target is the same item.
struct Key {
    std::string target;
    std::string service;
    std::string user;
};

// Every call gives up after this long, so a store that hangs cannot hold a thread for ever.
inline constexpr std::chrono::seconds kTimeLimit{20};

// Failures read "Couldn't access platform storage: <message>" when the store cannot be reached
// and "Platform failure: <message>" for anything else.

// The stored secret's bytes, or none when there is no item. May unlock the store (and prompt).
Result<std::optional<std::string>> read(const Key& key);
// Whether an item exists, without unlocking anything and so without a prompt.
Result<bool> exists(const Key& key);
// Replaces the secret of an existing item, keeping its label and attributes; else creates the
// item in the default collection with `label`.
Result<void> write(const Key& key, std::string_view label, std::string_view secret);
// Removes every item with the key's target; none is no error.
Result<void> remove(const Key& key);

} // namespace qv::keyring
