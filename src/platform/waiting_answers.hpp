// Large answers waiting for the page to fetch them.
#pragma once

#include "base/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

// Each text is kept under a name no one can guess and handed out once; what the page never fetched
// goes when it is cleared (the page that asked has gone). Not thread-safe: one thread owns it.
class WaitingAnswers {
public:
    // The name the text is kept under: 32 lowercase hexadecimal digits.
    Result<std::string> put(std::string text);
    // The text kept under `name`, now no longer kept; nothing for a name unknown or already taken.
    std::optional<std::string> take(std::string_view name);
    void clear() { m_texts.clear(); }
    std::size_t size() const { return m_texts.size(); }

private:
    std::unordered_map<std::string, std::string> m_texts;
};

} // namespace qv
