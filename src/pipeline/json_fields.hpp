#pragma once
// Reading JSON settings the way the settings files are meant: keys matched without regard to
// letter case (the last match wins), absent or null keys leave the field alone, a value of the
// wrong type is an error. Included by .cpp files only.
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "pipeline/unicode_props.hpp"
#include "translate/json_fold.hpp"

namespace orvanta::pipeline::json_fields {

using Json = nlohmann::ordered_json;

// The value under key (matched case-insensitively), or null when absent.
inline const Json* find(const Json& obj, std::string_view key) {
    const Json* found = nullptr;
    std::string lowerKey = unicode::lowerText(key);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (unicode::lowerText(it.key()) == lowerKey) found = &it.value();
    }
    return found && !found->is_null() ? found : nullptr;
}

inline bool readBool(const Json& obj, std::string_view key, bool& out) {
    const Json* v = find(obj, key);
    if (!v) return true;
    if (!v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
}

inline bool readInt(const Json& obj, std::string_view key, long long& out) {
    const Json* v = find(obj, key);
    if (!v) return true;
    if (v->is_number_unsigned()) {
        auto u = v->get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return false;
        out = static_cast<long long>(u);
        return true;
    }
    if (!v->is_number_integer()) return false;
    out = v->get<long long>();
    return true;
}

inline bool readDouble(const Json& obj, std::string_view key, double& out) {
    const Json* v = find(obj, key);
    if (!v) return true;
    if (!v->is_number()) return false;
    out = v->get<double>();
    return true;
}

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
