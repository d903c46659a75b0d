#include "asr/json_fields.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace orvanta::asr::jsonfields {

namespace {

const nlohmann::json* field(const nlohmann::json& obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

core::Status typeError(std::string_view key, const nlohmann::json& v, std::string_view want) {
    return core::fail(fmt::format("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, want),
                      core::errc::invalid_argument);
}

}  // namespace

core::Status readBool(const nlohmann::json& obj, std::string_view key, bool& out) {
    const auto* v = field(obj, key);
    if (!v) return {};
    if (!v->is_boolean()) return typeError(key, *v, "bool");
    out = v->get<bool>();
    return {};
}

core::Status readString(const nlohmann::json& obj, std::string_view key, std::string& out) {
    const auto* v = field(obj, key);
    if (!v) return {};
    if (!v->is_string()) return typeError(key, *v, "string");
    out = v->get<std::string>();
    return {};
}

core::Status readInt(const nlohmann::json& obj, std::string_view key, int& out) {
    const auto* v = field(obj, key);
    if (!v) return {};
    if (!v->is_number_integer()) return typeError(key, *v, "int");
    auto n = v->get<long long>();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return typeError(key, *v, "int");
    out = static_cast<int>(n);
    return {};
}

core::Status readOptInt(const nlohmann::json& obj, std::string_view key, std::optional<int>& out) {
    if (!field(obj, key)) {
        out.reset();
        return {};
    }
    int n = 0;
    if (auto st = readInt(obj, key, n); !st) return st;
    out = n;
    return {};
}

core::Status readOptDouble(const nlohmann::json& obj, std::string_view key, std::optional<double>& out) {
    const auto* v = field(obj, key);
    if (!v) {
        out.reset();
        return {};
    }
    if (!v->is_number()) return typeError(key, *v, "float64");
    out = v->get<double>();
    return {};
}

core::Status readOptStrings(const nlohmann::json& obj, std::string_view key,
                            std::optional<std::vector<std::string>>& out) {
    const auto* v = field(obj, key);
    if (!v) {
        out.reset();
        return {};
    }
    if (!v->is_array()) return typeError(key, *v, "[]string");
    std::vector<std::string> items;
    for (const auto& e : *v) {
        if (!e.is_string()) return typeError(key, e, "string");
        items.push_back(e.get<std::string>());
    }
    out = std::move(items);
    return {};
}

core::Result<nlohmann::json> parseObject(std::string_view text) {
    nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return core::fail("invalid character in JSON settings document", core::errc::invalid_argument);
    if (!doc.is_object())
        return core::fail(fmt::format("json: cannot unmarshal {} into settings object", doc.type_name()),
                          core::errc::invalid_argument);
    return doc;
}

void putNumber(nlohmann::ordered_json& obj, std::string_view key, double value) {
    double whole = 0;
    if (std::modf(value, &whole) == 0.0 && std::fabs(value) < 1e15)
        obj[std::string(key)] = static_cast<long long>(whole);
    else
        obj[std::string(key)] = value;
}

}  // namespace orvanta::asr::jsonfields
