/*
 * Keeps the provider rows last handed to replace behind a mutex and looks them up by provider and
 * region. Rows stay stored as they were delivered: find and enabledRegions pass the region through
 * canonicalProviderRegion at lookup time, so rows with an unknown region remain visible in list.
 * The free functions need no lock, since they work on their arguments alone.
 */
#include "billing/provider_cache.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "dashscope/region.hpp"

namespace orvanta::billing {

std::string canonicalProviderRegion(std::string_view text) {
    std::string r = core::toLower(core::trim(text));
    if (r == dashscope::kBeijing || r == dashscope::kSingapore) return r;
    return {};
}

std::map<std::string, std::string> parseProviderExtra(std::string_view text) {
    std::map<std::string, std::string> out;
    text = core::trim(text);
    if (text.empty()) return out;
    // The members are secrets: a fault is told by its place and kind only.
    auto parsed = core::parseJSONObject(text);
    if (!parsed) {
        core::logf("[api-config] extra 字段不是合法 JSON，已忽略其中的附加参数: {}", parsed.error().text());
        return out;
    }
    const nlohmann::json& j = *parsed;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const auto& v = it.value();
        // A null member is left out, so to a caller it looks the same as one that was not sent.
        if (v.is_null()) continue;
        if (v.is_string()) {
            out[it.key()] = std::string(core::trim(v.get<std::string>()));
            continue;
        }
        // Numbers, booleans, arrays and objects are kept as compact JSON text, so 30 becomes "30"
        // and true becomes "true". The replace handler swaps invalid UTF-8 for a substitute where
        // the default one would throw.
        std::string s = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!s.empty() && s.front() == '"') s.erase(0, 1);
        if (!s.empty() && s.back() == '"') s.pop_back();
        out[it.key()] = std::move(s);
    }
    return out;
}

std::string regionLabelList(const std::vector<std::string>& regions) {
    if (regions.empty()) return "（无）";
    std::vector<std::string> labels;
    for (const auto& r : regions) labels.push_back(dashscope::Label(r));
    return core::join(labels, "、");
}

void RemoteProviderCache::replace(std::vector<APIProviderConfig> rows) {
    std::lock_guard lock(m_mu);
    m_list = std::move(rows);
}

std::optional<APIProviderConfig> RemoteProviderCache::find(std::string_view provider, std::string_view region) const {
    std::string want = dashscope::NormalizeRegion(region);
    std::lock_guard lock(m_mu);
    // Points into m_list, so it holds only while the lock does; the row is copied out before the
    // return releases it.
    const APIProviderConfig* anyRegion = nullptr;
    for (const auto& row : m_list) {
        if (row.provider != provider) continue;
        // A row that names a region cannot become the fallback, even when the name is unknown.
        // Only a blank region marks a row as fit for any region.
        if (!core::trim(row.region).empty()) {
            std::string canon = canonicalProviderRegion(row.region);
            if (!canon.empty() && canon == want) return row;
            continue;
        }
        if (anyRegion == nullptr) anyRegion = &row;
    }
    if (anyRegion != nullptr) return *anyRegion;
    return std::nullopt;
}

std::vector<std::string> RemoteProviderCache::enabledRegions(std::string_view provider) const {
    std::lock_guard lock(m_mu);
    std::vector<std::string> out;
    for (const auto& row : m_list) {
        if (row.provider != provider) continue;
        std::string canon = canonicalProviderRegion(row.region);
        // Blank and unknown regions both come back empty and are dropped here.
        if (canon.empty() || std::find(out.begin(), out.end(), canon) != out.end()) continue;
        out.push_back(std::move(canon));
    }
    return out;
}

std::vector<APIProviderConfig> RemoteProviderCache::list() const {
    std::lock_guard lock(m_mu);
    return m_list;
}

}  // namespace orvanta::billing
