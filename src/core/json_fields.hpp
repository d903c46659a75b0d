#pragma once
// Typed reads of a JSON object's fields under one explicit rule for matching keys: an absent or
// null member leaves the field alone, a member of another type is an error that names the key,
// what was expected and what was found (never the value).
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace orvanta::core {

// How a field's key is matched against the member names of an object.
enum class KeyMatch {
    // The member named exactly as the key.
    Exact,
    // The last member whose name equals the key ignoring ASCII letter case (settings files and
    // answers written by hand or by services that capitalise freely).
    IgnoreASCIICase,
};

// The member of object matched by key; null when there is none, it is null, or object is not an
// object.
const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key, KeyMatch match);
// The same in a document kept in its own member order, for edits of a file as it stands.
nlohmann::ordered_json* findMember(nlohmann::ordered_json& object, std::string_view key, KeyMatch match);
// The matched member of an object document, created under key when there is none.
nlohmann::ordered_json& memberOrNew(nlohmann::ordered_json& object, std::string_view key, KeyMatch match);
// Removes every member matched by key.
void eraseMembers(nlohmann::ordered_json& object, std::string_view key, KeyMatch match);

// Sets a number as its shortest decimal form is written: an integral value without a fraction.
void setJSONNumber(nlohmann::ordered_json& object, std::string_view key, double value);

// "KEY: expected WANTED, found FOUND" (kind invalid_argument), e.g. "deepl.timeout_ms: expected an
// integer, found a string".
Error jsonFieldFault(std::string_view key, std::string_view wanted, const nlohmann::json& found);

class JSONFields {
public:
    // path names the object in error texts ("deepl" gives "deepl.timeout_ms"); empty for a
    // document's top level. The object must outlive the reader.
    JSONFields(const nlohmann::json& object, KeyMatch match, std::string path = {});

    // The member matched by key, or null.
    const nlohmann::json* member(std::string_view key) const;
    // A member that must be an object when it is there: null when absent or null.
    Result<const nlohmann::json*> object(std::string_view key) const;

    Status read(std::string_view key, bool& out) const;
    Status read(std::string_view key, std::string& out) const;
    Status read(std::string_view key, double& out) const;
    // Whole numbers only (5.0 is refused), within the range of T.
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Status read(std::string_view key, T& out) const {
        constexpr long long lo = static_cast<long long>(std::numeric_limits<T>::min());
        constexpr long long hi = std::numeric_limits<T>::max() > static_cast<unsigned long long>(
                                                                        std::numeric_limits<long long>::max())
                                     ? std::numeric_limits<long long>::max()
                                     : static_cast<long long>(std::numeric_limits<T>::max());
        auto v = readInteger(key, lo, hi);
        if (!v) return std::unexpected(v.error());
        if (*v) out = static_cast<T>(**v);
        return {};
    }
    // Optional fields: an absent or null member resets out.
    Status read(std::string_view key, std::optional<int>& out) const;
    Status read(std::string_view key, std::optional<double>& out) const;
    Status read(std::string_view key, std::optional<std::vector<std::string>>& out) const;

    // The key as error texts name it.
    std::string keyName(std::string_view key) const;

private:
    // The whole number within lo..hi, nullopt when there is no member.
    Result<std::optional<long long>> readInteger(std::string_view key, long long lo, long long hi) const;

    const nlohmann::json& m_object;
    KeyMatch m_match;
    std::string m_path;
};

}  // namespace orvanta::core
