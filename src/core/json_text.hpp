#pragma once
// Reading JSON text that comes from outside (settings files, server answers) without a chance of
// an exception escaping, and without ever quoting the text: a fault is told by its position and
// kind only, since such text carries keys and passwords.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace orvanta::core {

// Where and what: "invalid JSON at byte 17: syntax error while parsing object - unexpected end of
// input; expected '}'", "invalid JSON at byte 9: number out of range".
struct JSONFault {
    std::size_t byte = 0;
    std::string kind;
    std::string text() const;
};

// The whole text as one JSON value. An error (kind invalid_argument) carries JSONFault::text().
Result<nlohmann::json> parseJSON(std::string_view text);
// The first JSON value of the text; whatever follows it is not looked at.
Result<nlohmann::json> parseFirstJSONValue(std::string_view text);

}  // namespace orvanta::core
