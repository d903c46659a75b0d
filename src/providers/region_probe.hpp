#pragma once
// The DashScope region probe over the account server's rows: which key each region is probed
// with, and the background task that measures both regions for the region switch.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "billing/provider_cache.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"
#include "dashscope/latency.hpp"

namespace orvanta::providers {

// Region -> the first non-blank key among the cached DashScope translation and recognition rows.
std::map<std::string, std::string> regionAPIKeys(const billing::RemoteProviderCache& cache);

inline constexpr std::chrono::seconds kRegionProbeTimeout{6};

// Background task "dashscope_region_probe": probes both regions with the cached keys, then posts
// "dashscope_region_probe_result" with the results.
void probeDashScopeRegions(std::shared_ptr<const billing::RemoteProviderCache> cache, core::TaskSink& sink,
                           std::function<void(std::vector<dashscope::ProbeResult>)> apply,
                           dashscope::ProbeTarget target = {}, core::SafeGo go = core::safeGoFunc());

}  // namespace orvanta::providers
