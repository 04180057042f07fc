// Errors as values: every failure carries the one message text the page will show.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// What kind of failure an error is, where a caller acts on it; the text alone is for the user.
enum class ErrorKind { Failure, Cancelled };

class Error {
public:
    explicit Error(std::string message, int os_code = 0) : m_message(std::move(message)), m_os_code(os_code) {}

    // The error a job answers when its cancel flag stopped it; its text is "cancelled".
    static Error cancelled();

    // "<system message> (os error N)", the text the page shows for a failed system call.
    static Error from_errno(int code);
    // "<context>: <system message> (os error N)", usually with a path as the context.
    static Error from_errno(int code, std::string_view context);

    const std::string& message() const { return m_message; }
    int os_code() const { return m_os_code; }
    ErrorKind kind() const { return m_kind; }
    bool is_cancelled() const { return m_kind == ErrorKind::Cancelled; }
    bool is_not_found() const;
    bool is_access_denied() const;

    // The same error with "<context>: " put in front of its text.
    Error with_context(std::string_view context) const;

private:
    std::string m_message;
    int m_os_code;
    ErrorKind m_kind = ErrorKind::Failure;
};

// The system's message for an errno value, with " (os error N)" after it.
std::string system_error_text(int code);

// What a caught exception says: "<lead>: <what()>", or `lead` alone for one that is no std::exception.
std::string exception_text(const std::exception_ptr& thrown, std::string_view lead);

// A value or the error that stopped it. Marked [[nodiscard]] because std::expected is not in GCC 12: a
// dropped failure must not compile.
template <class T> class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result() = default;
    Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The same result, its error with "<context>: " in front: the "<path>: <system error text>" form.
template <class T> Result<T> in_context(Result<T> result, std::string_view context) {
    if (!result)
        return std::unexpected(result.error().with_context(context));
    return result;
}

} // namespace qv

// Passes an error up, or yields the value. GCC statement expression.
#define TRY(expr)                                                                                            \
    ({                                                                                                       \
        auto&& qv_try_result_ = (expr);                                                                      \
        if (!qv_try_result_)                                                                                 \
            return std::unexpected(std::move(qv_try_result_).error());                                       \
        std::move(qv_try_result_).value();                                                                   \
    })

// The same inside a coroutine.
#define CO_TRY(expr)                                                                                         \
    ({                                                                                                       \
        auto&& qv_try_result_ = (expr);                                                                      \
        if (!qv_try_result_)                                                                                 \
            co_return std::unexpected(std::move(qv_try_result_).error());                                    \
        std::move(qv_try_result_).value();                                                                   \
    })
