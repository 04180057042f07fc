/*
 * Parks each text in a map under a fresh random name and moves it out again on the first lookup.
 */
#include "platform/waiting_answers.hpp"

#include "platform/posix.hpp"

namespace qv {

Result<std::string> WaitingAnswers::put(std::string text) {
    auto name = TRY(posix::random_hex(16));
    m_texts.insert_or_assign(name, std::move(text));
    return name;
}

std::optional<std::string> WaitingAnswers::take(std::string_view name) {
    auto found = m_texts.find(std::string(name));
    if (found == m_texts.end())
        return std::nullopt;
    // Moved out first, because erasing destroys the stored string.
    std::string text = std::move(found->second);
    m_texts.erase(found);
    return text;
}

} // namespace qv
