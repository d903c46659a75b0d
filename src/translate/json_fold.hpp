#pragma once
// Reading JSON answers and settings with keys matched to fields without regard to letter case:
// keys match when they are equal ignoring ASCII letter case, and the last match wins.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::translate {

// The member whose key equals key ignoring ASCII case (the last one when several do), or null
// when there is none or it is null.
const nlohmann::json* findFold(const nlohmann::json& object, std::string_view key);
// Each reader sets out from the member of that type; an absent or null member leaves out alone.
// False when the member has another type (or an integer does not fit).
bool readString(const nlohmann::json& object, std::string_view key, std::string& out);
bool readBool(const nlohmann::json& object, std::string_view key, bool& out);
bool readInt(const nlohmann::json& object, std::string_view key, long long& out);
bool readDouble(const nlohmann::json& object, std::string_view key, double& out);

// Where and why a text is not JSON, without quoting any of it (settings files hold keys):
// "line 3, column 14 (byte 41): syntax error while parsing object - invalid literal". nullopt when
// the text is JSON.
std::optional<std::string> jsonSyntaxError(std::string_view text);
// The kind of a JSON library exception, without its message (which may quote the document).
std::string jsonExceptionKind(int id);

}  // namespace orvanta::translate
