/*
 * Finds members of parsed JSON objects with letter case ignored, reads them into typed variables
 * and describes syntax errors without quoting the text. The four readers go through findFold, so
 * an absent and a null member look the same to them: they return true and leave the output as it
 * was, which lets callers set defaults first. jsonSyntaxError runs an event parser that builds no
 * document, keeps the first error and turns its byte offset into line and column.
 */
#include "translate/json_fold.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "core/strings.hpp"

namespace orvanta::translate {

// The scan does not stop at the first match, because the last one counts. nlohmann::json iterates
// in sorted key order, not file order, so of "KEY" and "key" the second is met last.
const nlohmann::json* findFold(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const nlohmann::json* found = nullptr;
    std::string want = core::toLower(key);
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The length test comes first to avoid a lower-cased copy of keys that cannot match.
        if (it.key().size() == want.size() && core::toLower(it.key()) == want) found = &it.value();
    }
    // Null is tested after the scan, so a last match that is null hides an earlier one with a
    // value.
    return found && !found->is_null() ? found : nullptr;
}

namespace {

// Takes every event and keeps only the first error.
struct ErrorOnlySax {
    using json = nlohmann::json;
    // Stays empty as long as no error was met, which jsonSyntaxError takes as valid JSON.
    std::optional<std::size_t> position;
    int id = 0;
    std::string message;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
        if (!position) {
            position = pos;
            id = ex.id;
            message = ex.what();
        }
        // False tells the parser to stop.
        return false;
    }
};

// The library's description of a syntax error with its quote of the document cut away: the
// quote stands after "; last read:", everything before it names token kinds only.
std::string syntaxKind(int id, const std::string& what) {
    // Only 101 has a message worth trimming; the other ids get a fixed phrase.
    if (id != 101) return jsonExceptionKind(id);
    std::string_view m = what;
    if (auto at = m.find(": "); at != std::string_view::npos && m.substr(0, at).find("column") != std::string_view::npos)
        m.remove_prefix(at + 2);
    if (auto quote = m.find("; last read:"); quote != std::string_view::npos) m = m.substr(0, quote);
    return std::string(core::trim(m));
}

}  // namespace

std::string jsonExceptionKind(int id) {
    switch (id) {
        case 101:
            return "syntax error";
        case 406:
            return "number out of range";
        case 316:
            return "invalid UTF-8 in a string";
        default:
            // The ranges come after the exact ids, so 316 and 406 keep their own phrases.
            if (id >= 300 && id < 400) return "value of an unexpected type";
            if (id >= 400 && id < 500) return "value out of range";
            return "invalid JSON";
    }
}

std::optional<std::string> jsonSyntaxError(std::string_view text) {
    ErrorOnlySax sax;
    try {
        nlohmann::json::sax_parse(text, &sax);
    } catch (const nlohmann::json::exception& e) {
        if (!sax.position) {
            // An exception that escapes without a reported position is placed at byte 0.
            sax.position = 0;
            sax.id = e.id;
        }
    }
    if (!sax.position) return std::nullopt;
    // The reported position can lie past the end when the text breaks off, so it is clamped before
    // the loop indexes with it.
    std::size_t pos = std::min(*sax.position, text.size());
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < pos; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    // The library counts the byte it stopped at as read: the column is 1-based.
    std::size_t column = std::max<std::size_t>(pos - lineStart, 1);
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " + std::to_string(pos) +
           "): " + syntaxKind(sax.id, sax.message);
}

bool readString(const nlohmann::json& object, std::string_view key, std::string& out) {
    const nlohmann::json* v = findFold(object, key);
    if (v == nullptr) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

bool readBool(const nlohmann::json& object, std::string_view key, bool& out) {
    const nlohmann::json* v = findFold(object, key);
    if (v == nullptr) return true;
    if (!v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
}

bool readInt(const nlohmann::json& object, std::string_view key, long long& out) {
    const nlohmann::json* v = findFold(object, key);
    if (v == nullptr) return true;
    // The library stores parsed non-negative integers as unsigned, so they are tested first:
    // 9223372036854775808 is refused here and does not wrap to a negative number.
    if (v->is_number_unsigned()) {
        auto u = v->get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return false;
        out = static_cast<long long>(u);
        return true;
    }
    // Floats are refused, even 1.0.
    if (!v->is_number_integer()) return false;
    out = v->get<long long>();
    return true;
}

bool readDouble(const nlohmann::json& object, std::string_view key, double& out) {
    const nlohmann::json* v = findFold(object, key);
    if (v == nullptr) return true;
    // Integers are accepted too, so 3 is read as 3.0.
    if (!v->is_number()) return false;
    out = v->get<double>();
    return true;
}

}  // namespace orvanta::translate
