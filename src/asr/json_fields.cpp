/*
 * Reads typed values out of parsed JSON and reports faults as error values that name the key and
 * the type, but not the value. The read functions share one lookup that treats null as absent, and
 * a read that fails leaves the caller's field as it was. parseObject comes first and yields the
 * object they read from; the parser behind it calls describeParseFault to word and locate a syntax
 * fault.
 */
#include "asr/json_fields.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "asr/json_document.hpp"

namespace orvanta::asr::jsonfields {

namespace {

// Null covers both an absent key and an explicit JSON null. The pointer refers into obj and is
// valid only while obj is unchanged.
const nlohmann::json* field(const nlohmann::json& obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// A string under "port" read as an int gives "json: cannot unmarshal string into field port of
// type int".
core::Status typeError(std::string_view key, const nlohmann::json& v, std::string_view want) {
    return core::fail(fmt::format("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, want),
                      core::errc::invalid_argument);
}

}  // namespace

std::string describeParseFault(std::string_view text, std::size_t byte, int exceptionID, std::string_view what) {
    // Only the fixed part of the library's message is looked at: what follows "last read" quotes
    // the input and is never used.
    std::string_view fixed = what;
    if (auto cut = fixed.find("; last read"); cut != std::string_view::npos) fixed = fixed.substr(0, cut);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kKinds{{
        {"nesting too deep", "nesting too deep"},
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
    std::string_view kind = "syntax error";
    // Overflow is recognised by the exception id, because no needle in the table describes it.
    if (exceptionID == 406 || exceptionID == 407) {
        kind = "number out of range";
    } else {
        // The first match wins, so specific needles must stay above general ones: "unexpected end
        // of input" also contains the last entry, "unexpected".
        for (const auto& [needle, name] : kKinds) {
            if (fixed.find(needle) != std::string_view::npos) {
                kind = name;
                break;
            }
        }
    }
    if (byte == std::string_view::npos || byte == 0) return fmt::format("invalid JSON: {}", kind);
    // The library counts the characters read, the faulty one included.
    const std::size_t at = std::min(byte - 1, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return fmt::format("invalid JSON at line {}, column {} (byte {}): {}", line, column, at + 1, kind);
}

core::Status readBool(const nlohmann::json& obj, std::string_view key, bool& out) {
    const auto* v = field(obj, key);
    if (!v) return {};
    if (!v->is_boolean()) return typeError(key, *v, "bool");
    out = v->get<bool>();
    return {};
}

core::Status readString(const nlohmann::json& obj, std::string_view key, std::string& out) {
    const auto* v = field(obj, key);
    if (!v) return {};
    if (!v->is_string()) return typeError(key, *v, "string");
    out = v->get<std::string>();
    return {};
}

core::Status readInt(const nlohmann::json& obj, std::string_view key, int& out) {
    const auto* v = field(obj, key);
    if (!v) return {};
    if (!v->is_number_integer()) return typeError(key, *v, "int");
    auto n = v->get<long long>();
    // The value is read wide first, so 2147483648 is refused here instead of being narrowed to a
    // negative int.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return typeError(key, *v, "int");
    out = static_cast<int>(n);
    return {};
}

// Unlike readInt, an absent or null key clears the output, so an earlier value does not survive.
core::Status readOptInt(const nlohmann::json& obj, std::string_view key, std::optional<int>& out) {
    if (!field(obj, key)) {
        out.reset();
        return {};
    }
    int n = 0;
    if (auto st = readInt(obj, key, n); !st) return st;
    out = n;
    return {};
}

core::Status readOptDouble(const nlohmann::json& obj, std::string_view key, std::optional<double>& out) {
    const auto* v = field(obj, key);
    if (!v) {
        out.reset();
        return {};
    }
    if (!v->is_number()) return typeError(key, *v, "float64");
    out = v->get<double>();
    return {};
}

core::Status readOptStrings(const nlohmann::json& obj, std::string_view key,
                            std::optional<std::vector<std::string>>& out) {
    const auto* v = field(obj, key);
    if (!v) {
        out.reset();
        return {};
    }
    if (!v->is_array()) return typeError(key, *v, "[]string");
    // Collected aside, so a bad element halfway leaves out untouched. An empty array gives an
    // engaged, empty vector, which differs from the nullopt of an absent key; a null element is a
    // type error.
    std::vector<std::string> items;
    for (const auto& e : *v) {
        if (!e.is_string()) return typeError(key, e, "string");
        items.push_back(e.get<std::string>());
    }
    out = std::move(items);
    return {};
}

core::Result<nlohmann::json> parseObject(std::string_view text) {
    auto doc = parseDocument<nlohmann::json>(text);
    if (!doc) return core::fail(doc.error());
    if (!doc->is_object())
        return core::fail(fmt::format("json: cannot unmarshal {} into settings object", doc->type_name()),
                          core::errc::invalid_argument);
    return std::move(*doc);
}

void putNumber(nlohmann::ordered_json& obj, std::string_view key, double value) {
    // 3.0 is stored as the integer 3 and 0.5 stays a double. Below 1e15 a double holds whole
    // numbers exactly and the cast fits a long long; infinity fails the size test and NaN the
    // fraction test, so neither is cast.
    double whole = 0;
    if (std::modf(value, &whole) == 0.0 && std::fabs(value) < 1e15)
        obj[std::string(key)] = static_cast<long long>(whole);
    else
        obj[std::string(key)] = value;
}

}  // namespace orvanta::asr::jsonfields
