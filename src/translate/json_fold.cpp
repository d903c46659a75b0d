#include "translate/json_fold.hpp"

#include <nlohmann/json.hpp>

#include "core/strings.hpp"

namespace orvanta::translate {

const nlohmann::json* findFold(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const nlohmann::json* found = nullptr;
    std::string want = core::toLower(key);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key().size() == want.size() && core::toLower(it.key()) == want) found = &it.value();
    }
    return found;
}

bool readString(const nlohmann::json& object, std::string_view key, std::string& out) {
    const nlohmann::json* v = findFold(object, key);
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

}  // namespace orvanta::translate
