#pragma once
// The latency probe of both regions (a GET of the model list with the operator's key) and the rule
// that decides whether to switch to the other region.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "dashscope/region.hpp"

namespace orvanta::dashscope {

struct ProbeResult {
    dashscope::Region Region;
    std::chrono::nanoseconds Latency{0};
    bool Reachable = false;
    bool Unauthorized = false;
    std::optional<core::Error> Err;

    std::string Label() const;
    bool Usable() const { return Reachable && !Unauthorized; }
};

// Where a region is probed; the default is the model list on the region's built-in workspace host.
using ProbeTarget = std::function<std::string(const dashscope::Region&)>;
std::string defaultProbeURL(const dashscope::Region& region);

ProbeResult ProbeRegion(const core::ContextPtr& ctx, std::string_view region, std::string_view apiKey,
                        std::chrono::nanoseconds timeout, const ProbeTarget& target = {});

// Both regions at once, singapore first; a region without a key is probed with the empty key.
std::vector<ProbeResult> ProbeAllRegions(const core::ContextPtr& ctx, const std::map<Region, std::string>& keys,
                                         std::chrono::nanoseconds timeout, const ProbeTarget& target = {});

struct SwitchDecision {
    dashscope::Region target;
    std::string reason;
    bool doSwitch = false;
};
SwitchDecision ShouldAutoSwitchRegion(std::string_view current, const std::vector<ProbeResult>& results,
                                      long long minGainMs);

}  // namespace orvanta::dashscope
