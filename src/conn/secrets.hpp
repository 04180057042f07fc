// A connection's secret (password, passphrase or secret key) in the desktop's secret store.
#pragma once

#include "base/error.hpp"

#include <string>
#include <string_view>

namespace qv::conn {

// The stored secret; "" when there is none, when the store fails or when it holds no valid text.
std::string get_secret(std::string_view id);
// Stores the secret; an empty one deletes the stored one instead, ignoring every failure.
Result<void> set_secret(std::string_view id, std::string_view secret);
// Removes the stored secret; every failure is ignored.
void delete_secret(std::string_view id);
// Whether a secret is stored, asked without unlocking the store; false on any failure.
bool has_secret(std::string_view id);

// Overwrites a text that held a secret before it is released.
void wipe(std::string& text);

} // namespace qv::conn
