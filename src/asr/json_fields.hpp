#pragma once
// Typed reads of settings-file keys: an absent or null key leaves the field alone, a value of the
// wrong type is a decoding error naming the key (as a strict decoder would report it).
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace orvanta::asr::jsonfields {

core::Status readBool(const nlohmann::json& obj, std::string_view key, bool& out);
core::Status readString(const nlohmann::json& obj, std::string_view key, std::string& out);
core::Status readInt(const nlohmann::json& obj, std::string_view key, int& out);
core::Status readOptInt(const nlohmann::json& obj, std::string_view key, std::optional<int>& out);
core::Status readOptDouble(const nlohmann::json& obj, std::string_view key, std::optional<double>& out);
core::Status readOptStrings(const nlohmann::json& obj, std::string_view key,
                            std::optional<std::vector<std::string>>& out);

// Parses a settings document that must be a JSON object.
core::Result<nlohmann::json> parseObject(std::string_view text);

// A number as the shortest decimal form would write it: integral values without a fraction.
void putNumber(nlohmann::ordered_json& obj, std::string_view key, double value);

}  // namespace orvanta::asr::jsonfields
