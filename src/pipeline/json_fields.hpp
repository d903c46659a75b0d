#pragma once
// Reading JSON settings the way the settings files are meant: keys matched without regard to
// letter case (the last match wins), absent or null keys leave the field alone, a value of the
// wrong type is an error. Included by .cpp files only.
#include <nlohmann/json.hpp>

#include <limits>
#include <string_view>

#include "pipeline/unicode_props.hpp"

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

}  // namespace orvanta::pipeline::json_fields
