#pragma once
// Reading the pipeline's JSON settings documents: the document as an object, and the log line of
// a field of the wrong type. The fields themselves are read with translate/json_fold.hpp.
// Included by .cpp files only.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "translate/json_fold.hpp"

namespace orvanta::pipeline::json_fields {

using Json = nlohmann::json;

// A settings document of the working folder as a JSON object, or nullopt after one log line that
// names the file and the position and kind of the fault (never its text). Throws nothing.
inline std::optional<Json> parseSettingsObject(std::string_view tag, std::string_view file, std::string_view text) {
    std::string why;
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        why = "NUL byte at byte " + std::to_string(nul);
    } else {
        try {
            Json doc = Json::parse(text, nullptr, false);
            if (doc.is_object()) return doc;
            why = doc.is_discarded() ? translate::jsonSyntaxError(text).value_or("invalid JSON") : "not a JSON object";
        } catch (const nlohmann::json::exception& e) {
            why = translate::jsonExceptionKind(e.id);
        }
    }
    core::logf("{} {} 无法解析，使用默认值: {}", tag, file, why);
    return std::nullopt;
}

// The log line of a field whose value has the wrong type.
inline void logWrongType(std::string_view tag, std::string_view file, std::string_view key) {
    core::logf("{} {} 字段 {} 类型不对，使用默认值", tag, file, key);
}

}  // namespace orvanta::pipeline::json_fields
