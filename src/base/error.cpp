// Error texts built from errno values.
#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace qv {

std::string system_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message + " (os error " + std::to_string(code) + ")";
}

Error Error::cancelled() {
    Error error("cancelled");
    error.m_kind = ErrorKind::Cancelled;
    return error;
}

Error Error::from_errno(int code) { return Error(system_error_text(code), code); }

Error Error::from_errno(int code, std::string_view context) {
    return Error(std::string(context) + ": " + system_error_text(code), code);
}

bool Error::is_not_found() const { return m_os_code == ENOENT || m_os_code == ENOTDIR; }

bool Error::is_access_denied() const { return m_os_code == EACCES || m_os_code == EPERM; }

std::string exception_text(const std::exception_ptr& thrown, std::string_view lead) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return std::string(lead) + ": " + error.what();
    } catch (...) {
        return std::string(lead);
    }
}

Error Error::with_context(std::string_view context) const {
    Error error = *this;
    error.m_message = std::string(context) + ": " + m_message;
    return error;
}

} // namespace qv
