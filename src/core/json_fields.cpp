/*
 * Looks up members of a JSON object by exact or case-blind name and reads them into typed fields.
 * The find template does the lookup for both document types; findMember adds the rule that a null
 * member counts as absent, and the JSONFields reads build on that. Each read checks the JSON type
 * before it converts, and a mismatch becomes a jsonFieldFault carrying the dotted key, with the
 * output left as it was. The edit helpers work on ordered_json, so a document keeps its member
 * order.
 */
#include "core/json_fields.hpp"

#include <fmt/format.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/strings.hpp"

namespace orvanta::core {
namespace {

bool matches(std::string_view name, std::string_view key, KeyMatch match) {
    if (match == KeyMatch::Exact) return name == key;
    // ASCII case changes keep the length, so names of different size are ruled out before either
    // is lowercased.
    return name.size() == key.size() && toLower(name) == toLower(key);
}

template <class Json>
Json* find(Json& object, std::string_view key, KeyMatch match) {
    if (!object.is_object()) return nullptr;
    if (match == KeyMatch::Exact) {
        auto it = object.find(std::string(key));
        return it == object.end() ? nullptr : &*it;
    }
    Json* found = nullptr;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // No early exit, so the last match wins. Last means iteration order: sorted by name in
        // nlohmann::json, as inserted in ordered_json.
        if (matches(it.key(), key, match)) found = &it.value();
    }
    return found;
}

}  // namespace

const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key, KeyMatch match) {
    const nlohmann::json* v = find(object, key, match);
    return v && !v->is_null() ? v : nullptr;
}

nlohmann::ordered_json* findMember(nlohmann::ordered_json& object, std::string_view key, KeyMatch match) {
    nlohmann::ordered_json* v = find(object, key, match);
    return v && !v->is_null() ? v : nullptr;
}

nlohmann::ordered_json& memberOrNew(nlohmann::ordered_json& object, std::string_view key, KeyMatch match) {
    // Uses find and not findMember, so a member that is null is reused under its present spelling
    // and no second one is added beside it.
    if (nlohmann::ordered_json* v = find(object, key, match)) return *v;
    return object[std::string(key)];
}

void eraseMembers(nlohmann::ordered_json& object, std::string_view key, KeyMatch match) {
    if (!object.is_object()) return;
    for (auto it = object.begin(); it != object.end();) {
        if (matches(it.key(), key, match))
            it = object.erase(it);
        else
            ++it;
    }
}

void setJSONNumber(nlohmann::ordered_json& object, std::string_view key, double value) {
    double whole = 0;
    // 5.0 is stored as the integer 5 and 2.5 stays a double. The bound keeps the cast to long long
    // in range and sends infinity, whose fraction is also 0, to the other branch.
    if (std::modf(value, &whole) == 0.0 && std::fabs(value) < 1e15)
        object[std::string(key)] = static_cast<long long>(whole);
    else
        object[std::string(key)] = value;
}

Error jsonFieldFault(std::string_view key, std::string_view wanted, const nlohmann::json& found) {
    return Error(fmt::format("{}: expected {}, found {}", key, wanted, jsonTypeText(found)), errc::invalid_argument);
}

JSONFields::JSONFields(const nlohmann::json& object, KeyMatch match, std::string path)
    : m_object(object), m_match(match), m_path(std::move(path)) {}

std::string JSONFields::keyName(std::string_view key) const {
    return m_path.empty() ? std::string(key) : fmt::format("{}.{}", m_path, key);
}

const nlohmann::json* JSONFields::member(std::string_view key) const { return findMember(m_object, key, m_match); }

Result<const nlohmann::json*> JSONFields::object(std::string_view key) const {
    const nlohmann::json* v = member(key);
    if (v && !v->is_object()) return fail(jsonFieldFault(keyName(key), "an object", *v));
    // Success can still carry a null pointer, for an absent or null member, so callers test the
    // result first and then the pointer.
    return v;
}

namespace {

// A member of one JSON type, read as T; absent or null leaves out alone.
template <class T>
Status readTyped(const JSONFields& fields, std::string_view key, T& out, std::string_view wanted,
                 bool (nlohmann::json::*isType)() const noexcept) {
    const nlohmann::json* v = fields.member(key);
    if (!v) return {};
    // The check comes before get, which throws on a type that does not convert. For a double,
    // is_number also accepts integers, so 5 reads as 5.0.
    if (!(v->*isType)()) return fail(jsonFieldFault(fields.keyName(key), wanted, *v));
    out = v->get<T>();
    return {};
}

}  // namespace

Status JSONFields::read(std::string_view key, bool& out) const {
    return readTyped(*this, key, out, "true or false", &nlohmann::json::is_boolean);
}

Status JSONFields::read(std::string_view key, std::string& out) const {
    return readTyped(*this, key, out, "a string", &nlohmann::json::is_string);
}

Status JSONFields::read(std::string_view key, double& out) const {
    return readTyped(*this, key, out, "a number", &nlohmann::json::is_number);
}

Result<std::optional<long long>> JSONFields::readInteger(std::string_view key, long long lo, long long hi) const {
    const nlohmann::json* v = member(key);
    if (!v) return std::optional<long long>();
    auto outOfRange = [&] {
        return fail(jsonFieldFault(keyName(key), fmt::format("an integer from {} to {}", lo, hi), *v));
    };
    // Unsigned values are compared before conversion, as one above the long long maximum would
    // turn negative and could pass as in range. The lower bound needs no test here: the template
    // in the header passes the minimum of T, which is 0 or less.
    if (v->is_number_unsigned()) {
        auto u = v->get<unsigned long long>();
        if (u > static_cast<unsigned long long>(hi)) return outOfRange();
        return std::optional<long long>(static_cast<long long>(u));
    }
    // The parser stores 5.0 as a floating-point number, so it is refused here although its value
    // is whole.
    if (!v->is_number_integer()) return fail(jsonFieldFault(keyName(key), "an integer", *v));
    auto n = v->get<long long>();
    if (n < lo || n > hi) return outOfRange();
    return std::optional<long long>(n);
}

namespace {

// An optional field: reset when the member is absent or null, else read as a T.
template <class T>
Status readOptional(const JSONFields& fields, std::string_view key, std::optional<T>& out) {
    if (!fields.member(key)) {
        out.reset();
        return {};
    }
    T value{};
    // Read into a local first, so a member of the wrong type leaves out with its earlier value;
    // only an absent or null one resets it.
    if (auto st = fields.read(key, value); !st) return st;
    out = value;
    return {};
}

}  // namespace

Status JSONFields::read(std::string_view key, std::optional<int>& out) const { return readOptional(*this, key, out); }

Status JSONFields::read(std::string_view key, std::optional<double>& out) const { return readOptional(*this, key, out); }

Status JSONFields::read(std::string_view key, std::optional<std::vector<std::string>>& out) const {
    const nlohmann::json* v = member(key);
    if (!v) {
        out.reset();
        return {};
    }
    if (!v->is_array()) return fail(jsonFieldFault(keyName(key), "a list of strings", *v));
    std::vector<std::string> items;
    for (const auto& e : *v) {
        // The fault names the type of the first element that is not a string. Items are gathered
        // aside, so out is not left with half a list; an empty array gives an empty list, not
        // nullopt.
        if (!e.is_string()) return fail(jsonFieldFault(keyName(key), "a list of strings", e));
        items.push_back(e.get<std::string>());
    }
    out = std::move(items);
    return {};
}

}  // namespace orvanta::core
