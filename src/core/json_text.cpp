/*
 * Turns JSON text into a Result that holds either the value or an invalid_argument error.
 * parseWith does the work behind the public parse functions: it runs nlohmann's SAX parser over
 * the text with GuardedDomParser as handler, which fills root and holds the first fault. kindOf
 * reduces the library's exception to a fixed phrase, and JSONFault::at turns a byte offset into
 * line and column. Calls share no mutable state.
 */
#include "core/json_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvanta::core {
namespace {

// The fault's kind from the fixed part of the library's message; what follows "last read" quotes
// the text and is never looked at.
std::string kindOf(int exceptionID, std::string_view what) {
    // Settled by id before the message is looked at, because the library's overflow message quotes
    // the number itself.
    if (exceptionID == 406 || exceptionID == 407) return "number out of range";
    std::string_view fixed = what;
    if (auto cut = fixed.find("; last read"); cut != std::string_view::npos) fixed = fixed.substr(0, cut);
    // The first match wins, so the bare "unexpected" must stay last; higher up it would also catch
    // "unexpected end of input".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kKinds{{
        {"unexpected end of input", "unexpected end of input"},
        {"ill-formed UTF-8", "invalid UTF-8"},
        {"control character", "unescaped control character in a string"},
        {"missing closing quote", "unterminated string"},
        {"surrogate", "invalid \\u escape"},
        {"'\\u' must be followed", "invalid \\u escape"},
        {"forbidden character after backslash", "invalid escape in a string"},
        {"invalid number", "invalid number"},
        {"invalid literal", "invalid literal"},
        {"unexpected", "unexpected token"},
    }};
    for (const auto& [needle, name] : kKinds) {
        if (fixed.find(needle) != std::string_view::npos) return std::string(name);
    }
    return "syntax error";
}

// Builds the value as the library's own parser does, refuses nesting deeper than kMaxJSONDepth
// and keeps the first fault with its position.
template <class Json>
class GuardedDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    GuardedDomParser(Json& root, std::string_view text) : Base(root, false), m_text(text) {}

    // sax_parse is a template on the handler's type, so these functions hide the base's without
    // being virtual. When deeper() refuses, the base never opens the container and the false
    // result stops the parse.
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
    bool parse_error(std::size_t position, const std::string& /*token: the text itself*/, const Exception& e) {
        // The base's parse_error is not called, so the outcome must be read from fault() and the
        // result of sax_parse.
        if (!m_fault) m_fault = JSONFault::at(m_text, position, kindOf(e.id, e.what()));
        return false;
    }

    const std::optional<JSONFault>& fault() const { return m_fault; }

private:
    bool deeper() {
        // Counts the container being opened: 128 nested arrays pass, the 129th raises m_depth to
        // 129 and ends the parse.
        if (++m_depth <= kMaxJSONDepth) return true;
        if (!m_fault) m_fault = JSONFault::at(m_text, 0, "nesting too deep");
        return false;
    }

    std::string_view m_text;
    std::optional<JSONFault> m_fault;
    std::size_t m_depth = 0;
};

enum class Extent { WholeText, FirstValue };

template <class Json>
Result<Json> parseWith(std::string_view text, Extent extent) {
    if (extent == Extent::WholeText) {
        // A NUL would read as the end of the text to many a reader of the file; it is refused
        // wherever it stands.
        if (auto nul = text.find('\0'); nul != std::string_view::npos)
            return fail(JSONFault::at(text, nul + 1, "NUL byte").text(), errc::invalid_argument);
    }
    Json root;
    std::optional<JSONFault> fault;
    try {
        GuardedDomParser<Json> sax(root, text);
        // The strict flag is set for WholeText only: there, text after the value is a fault, while
        // FirstValue leaves it alone. The last argument keeps comments an error.
        bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                  extent == Extent::WholeText, false);
        // The fault is copied out because sax ends with this block; the fallback covers a stop
        // that recorded none.
        if (!ok || sax.fault()) fault = sax.fault().value_or(JSONFault::at(text, 0, "syntax error"));
    } catch (const nlohmann::json::exception& e) {
        // The library's exceptions derive from std::exception, so this handler must stand before
        // the general one.
        fault = JSONFault::at(text, 0, kindOf(e.id, e.what()));
    } catch (const std::exception&) {
        fault = JSONFault::at(text, 0, "cannot be read");
    }
    if (fault) return fail(fault->text(), errc::invalid_argument);
    return root;
}

}  // namespace

JSONFault JSONFault::at(std::string_view text, std::size_t byte, std::string kind) {
    JSONFault f;
    f.kind = std::move(kind);
    if (byte == 0) return f;
    // The library counts what it read, the faulty byte included; the end of the text is the byte
    // after the last.
    const std::size_t stop = std::min(byte - 1, text.size());
    for (std::size_t i = 0; i < stop; ++i) {
        if (text[i] == '\n') {
            ++f.line;
            f.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // UTF-8 continuation bytes, 0x80 to 0xBF, are passed over, so a two-byte letter moves
            // the column by one.
            ++f.column;
        }
    }
    f.byte = stop + 1;
    return f;
}

std::string JSONFault::text() const {
    if (byte == 0) return fmt::format("invalid JSON: {}", kind);
    return fmt::format("invalid JSON at line {}, column {} (byte {}): {}", line, column, byte, kind);
}

Result<nlohmann::json> parseJSON(std::string_view text) { return parseWith<nlohmann::json>(text, Extent::WholeText); }

// ordered_json keeps object keys in the order of the text, where json sorts them.
Result<nlohmann::ordered_json> parseOrderedJSON(std::string_view text) {
    return parseWith<nlohmann::ordered_json>(text, Extent::WholeText);
}

Result<nlohmann::json> parseFirstJSONValue(std::string_view text) {
    return parseWith<nlohmann::json>(text, Extent::FirstValue);
}

Result<nlohmann::json> parseJSONObject(std::string_view text) {
    auto doc = parseJSON(text);
    if (!doc) return doc;
    if (!doc->is_object()) return fail("expected an object, found " + jsonTypeText(*doc), errc::invalid_argument);
    return doc;
}

std::string jsonTypeText(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object:
            return "an object";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::boolean:
            return "true or false";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return "a number";
        case nlohmann::json::value_t::null:
            return "null";
        // Left for binary and discarded values, which JSON text does not produce.
        default:
            return "another value";
    }
}

}  // namespace orvanta::core
