#include "core/json_text.hpp"

#include <fmt/format.h>

#include <optional>

#include <nlohmann/json.hpp>

namespace orvanta::core {
namespace {

using nlohmann::json;

// The library's description of a syntax fault, cut before the part that quotes the text
// ("...; last read: '<text>'").
std::string syntaxKind(const json::exception& e) {
    std::string_view what = e.what();
    auto at = what.find("parse error");
    if (at == std::string_view::npos) return "invalid JSON";
    auto colon = what.find(": ", at);
    if (colon == std::string_view::npos) return "syntax error";
    std::string_view kind = what.substr(colon + 2);
    if (auto quoted = kind.find("; last read:"); quoted != std::string_view::npos) kind = kind.substr(0, quoted);
    return kind.empty() ? std::string("syntax error") : std::string(kind);
}

std::string kindOf(const json::exception& e) {
    if (dynamic_cast<const json::parse_error*>(&e) != nullptr) return syntaxKind(e);
    // 406: a number that does not fit a double (1e400).
    if (dynamic_cast<const json::out_of_range*>(&e) != nullptr && e.id == 406) return "number out of range";
    return fmt::format("invalid JSON (error {})", e.id);
}

// Builds the value as the library's own parser does and keeps the first fault with its position.
class FaultKeepingSax {
public:
    explicit FaultKeepingSax(json& root) : m_dom(root, false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool v) { return m_dom.boolean(v); }
    bool number_integer(json::number_integer_t v) { return m_dom.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return m_dom.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return m_dom.number_float(v, s); }
    bool string(json::string_t& v) { return m_dom.string(v); }
    bool binary(json::binary_t& v) { return m_dom.binary(v); }
    bool start_object(std::size_t n) { return m_dom.start_object(n); }
    bool key(json::string_t& v) { return m_dom.key(v); }
    bool end_object() { return m_dom.end_object(); }
    bool start_array(std::size_t n) { return m_dom.start_array(n); }
    bool end_array() { return m_dom.end_array(); }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& /*lastToken: the text itself*/, const Exception& e) {
        if (!m_fault) m_fault = JSONFault{position, kindOf(e)};
        return false;
    }

    const std::optional<JSONFault>& fault() const { return m_fault; }

private:
    nlohmann::detail::json_sax_dom_parser<json> m_dom;
    std::optional<JSONFault> m_fault;
};

Result<json> parseWith(std::string_view text, bool wholeText) {
    json root;
    try {
        FaultKeepingSax sax(root);
        bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, wholeText);
        if (!ok || sax.fault()) {
            JSONFault f = sax.fault().value_or(JSONFault{0, "invalid JSON"});
            return fail(f.text(), errc::invalid_argument);
        }
    } catch (const json::exception& e) {
        return fail(JSONFault{0, kindOf(e)}.text(), errc::invalid_argument);
    } catch (const std::exception&) {
        return fail(JSONFault{0, "cannot be read"}.text(), errc::invalid_argument);
    }
    return root;
}

}  // namespace

std::string JSONFault::text() const { return fmt::format("invalid JSON at byte {}: {}", byte, kind); }

Result<json> parseJSON(std::string_view text) { return parseWith(text, true); }

Result<json> parseFirstJSONValue(std::string_view text) { return parseWith(text, false); }

}  // namespace orvanta::core
