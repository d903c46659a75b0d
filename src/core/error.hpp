#pragma once
// Error values returned by every fallible call: the text the system shows, a kind for
// sentinels and an optional cause that stays recognisable through wrapping.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvanta::core {

enum class errc {
    none,
    not_found,
    cancelled,          // "context canceled"
    deadline_exceeded,  // "context deadline exceeded"
    auth_failed,
    invalid_argument,
    io,
    closed,
};

class Error {
public:
    Error() = default;
    explicit Error(std::string text, errc kind = errc::none) : m_text(std::move(text)), m_kind(kind) {}

    // "prefix: cause" in the form of a wrapped error; is() still finds the cause's kind.
    static Error wrap(std::string_view prefix, const Error& cause);
    // Same, but the text is given whole (for formats that place %w elsewhere than the end).
    static Error wrapText(std::string text, const Error& cause);

    const std::string& text() const noexcept { return m_text; }
    const char* what() const noexcept { return m_text.c_str(); }
    errc kind() const noexcept { return m_kind; }
    const Error* cause() const noexcept { return m_cause.get(); }
    // True when this error or any error it wraps has the given kind.
    bool is(errc kind) const noexcept;
    // The operating system's error number (errno) behind this error or one it wraps; 0 when none.
    int systemCode() const noexcept;
    Error withSystemCode(int code) && {
        m_systemCode = code;
        return std::move(*this);
    }

    bool operator==(const Error& other) const { return m_text == other.m_text && m_kind == other.m_kind; }

private:
    std::string m_text;
    errc m_kind = errc::none;
    int m_systemCode = 0;
    std::shared_ptr<const Error> m_cause;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text, errc kind = errc::none) {
    return std::unexpected<Error>(Error(std::move(text), kind));
}
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// The two context sentinels, with the texts that callers classify by.
Error canceledError();
Error deadlineError();

}  // namespace orvanta::core
