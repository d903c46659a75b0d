#pragma once
// The provider configurations delivered by the account server, as last received, and the
// helpers that read their regions and extra settings.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "billing/protocol.hpp"

namespace orvanta::billing {

// "beijing" or "singapore" for a row's region (trimmed, any case); empty for anything else.
std::string canonicalProviderRegion(std::string_view text);

// The "extra" JSON object of a row as texts by name; empty for a blank text. A text that is not
// a JSON object is ignored with a log line that names where it broke, never its content: the
// members are secrets.
std::map<std::string, std::string> parseProviderExtra(std::string_view text);

// "（无）", else the regions' labels joined with "、".
std::string regionLabelList(const std::vector<std::string>& regions);

// Every operation holds the mutex for its whole walk and returns copies: the region probe reads
// the cache from its own task.
class RemoteProviderCache {
public:
    void replace(std::vector<APIProviderConfig> rows);
    // The row of the provider for the region: the first one naming that region, else the first
    // one without a region.
    std::optional<APIProviderConfig> find(std::string_view provider, std::string_view region) const;
    // The known regions of the provider's rows, each once, in order of first appearance.
    std::vector<std::string> enabledRegions(std::string_view provider) const;
    std::vector<APIProviderConfig> list() const;

private:
    mutable std::mutex m_mu;
    std::vector<APIProviderConfig> m_list;
};

}  // namespace orvanta::billing
