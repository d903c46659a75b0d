#pragma once
// Reading JSON text that comes from outside (settings files, server answers, service events)
// without a chance of an exception escaping, and without ever quoting the text: a fault is told by
// its position and kind only, since such text carries keys and passwords.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace orvanta::core {

// Deeper nesting than any real document is refused instead of risking the stack later.
inline constexpr std::size_t kMaxJSONDepth = 128;

// Where and what: "invalid JSON at line 2, column 21 (byte 23): unterminated string". The byte is
// the one the reader stopped at, counted from 1; the column counts characters.
struct JSONFault {
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t byte = 0;
    // "unexpected end of input", "unterminated string", "invalid UTF-8", "number out of range",
    // "NUL byte", "nesting too deep", ...
    std::string kind;

    // The fault at byte (counted from 1) of text; 0 gives a fault without a position.
    static JSONFault at(std::string_view text, std::size_t byte, std::string kind);
    std::string text() const;
};

// The whole text as one JSON value. An error (kind invalid_argument) carries JSONFault::text().
Result<nlohmann::json> parseJSON(std::string_view text);
Result<nlohmann::ordered_json> parseOrderedJSON(std::string_view text);
// The first JSON value of the text; whatever follows it is not looked at.
Result<nlohmann::json> parseFirstJSONValue(std::string_view text);
// The whole text as a JSON object; another value is "a JSON array, not an object" and the like.
Result<nlohmann::json> parseJSONObject(std::string_view text);

// "an object", "an array", "a string", "a number", "true or false", "null": a value's type as
// error texts name it.
std::string jsonTypeText(const nlohmann::json& value);

}  // namespace orvanta::core
