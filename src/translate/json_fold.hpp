#pragma once
// Reading JSON answers and settings with keys matched to fields without regard to letter case.
#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace orvanta::translate {

// The member whose key equals key ignoring ASCII case (the last one when several do), or null.
const nlohmann::json* findFold(const nlohmann::json& object, std::string_view key);
// The member as a string when it is one; "" when absent or null; nullopt-like false on a wrong type.
bool readString(const nlohmann::json& object, std::string_view key, std::string& out);

}  // namespace orvanta::translate
