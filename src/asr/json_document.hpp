#pragma once
// Parsing of outside JSON (settings files, service events) that never throws and never quotes
// the input: a fault is told by its kind and position only, so no key or secret reaches a log.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvanta::asr::jsonfields {

// Deeper nesting than any real document is refused instead of risking the stack later.
inline constexpr std::size_t kMaxJSONDepth = 128;

// "invalid JSON at line L, column C (byte B): KIND", where KIND names the fault
// ("unterminated string", "invalid UTF-8", "number out of range", ...).
std::string describeParseFault(std::string_view text, std::size_t byte, int exceptionID, std::string_view what);

namespace detail {

template <class Json>
class GuardedDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    GuardedDomParser(Json& root, std::string_view text) : Base(root, false), m_text(text) {}

    bool start_object(std::size_t n) { return deeper() && Base::start_object(n); }
    bool end_object() {
        --m_depth;
        return Base::end_object();
    }
    bool start_array(std::size_t n) { return deeper() && Base::start_array(n); }
    bool end_array() {
        --m_depth;
        return Base::end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& /*token: never reported*/, const Exception& ex) {
        if (m_fault.empty()) m_fault = describeParseFault(m_text, position, ex.id, ex.what());
        return false;
    }

    const std::string& fault() const { return m_fault; }

private:
    bool deeper() {
        if (++m_depth <= kMaxJSONDepth) return true;
        if (m_fault.empty())
            m_fault = describeParseFault(m_text, std::string_view::npos, -1, "nesting too deep");
        return false;
    }

    std::string_view m_text;
    std::string m_fault;
    std::size_t m_depth = 0;
};

}  // namespace detail

// Parses any JSON value; an error of kind invalid_argument on any fault.
template <class Json = nlohmann::json>
core::Result<Json> parseDocument(std::string_view text) {
    Json root;
    detail::GuardedDomParser<Json> sax(root, text);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        std::string fault = sax.fault();
        if (fault.empty()) fault = describeParseFault(text, std::string_view::npos, -1, "");
        return core::fail(std::move(fault), core::errc::invalid_argument);
    }
    return root;
}

}  // namespace orvanta::asr::jsonfields
