/*
 * Builds wrapped errors as a chain of shared causes and searches that chain from the outermost
 * error inwards for a kind or a system code.
 */
#include "core/error.hpp"

namespace orvanta::core {

Error Error::wrap(std::string_view prefix, const Error& cause) {
    std::string text(prefix);
    text += ": ";
    text += cause.text();
    return wrapText(std::move(text), cause);
}

Error Error::wrapText(std::string text, const Error& cause) {
    Error e(std::move(text), cause.kind());
    // The cause is copied, so the caller's error may go away. Its system code is not taken over
    // into e; systemCode() finds it through this link.
    e.m_cause = std::make_shared<const Error>(cause);
    return e;
}

bool Error::is(errc kind) const noexcept {
    for (const Error* e = this; e != nullptr; e = e->m_cause.get()) {
        if (e->m_kind == kind) return true;
    }
    return false;
}

int Error::systemCode() const noexcept {
    for (const Error* e = this; e != nullptr; e = e->m_cause.get()) {
        if (e->m_systemCode != 0) return e->m_systemCode;
    }
    return 0;
}

Error canceledError() { return Error("context canceled", errc::cancelled); }
Error deadlineError() { return Error("context deadline exceeded", errc::deadline_exceeded); }

}  // namespace orvanta::core
