/*
 * Picks one API key for each DashScope region from the cached provider rows, then measures both
 * regions with those keys in a background task. The results go back through the task sink, so
 * apply runs as a posted task instead of inside the probe.
 */
#include "providers/region_probe.hpp"

#include "core/context.hpp"
#include "core/strings.hpp"
#include "dashscope/region.hpp"

namespace orvanta::providers {

std::map<std::string, std::string> regionAPIKeys(const billing::RemoteProviderCache& cache) {
    std::map<std::string, std::string> keys;
    for (std::string_view region : {dashscope::kSingapore, dashscope::kBeijing}) {
        for (const char* provider : {"dashscope", "qwen35_flash", "qwen_asr", "dashscope_asr", "dashscope_asr_fun"}) {
            auto row = cache.find(provider, region);
            // A key of only whitespace is passed over, yet a chosen key is stored untrimmed. A
            // region without a usable row gets no map entry.
            if (row && !core::trim(row->api_key).empty()) {
                keys[std::string(region)] = row->api_key;
                break;
            }
        }
    }
    return keys;
}

void probeDashScopeRegions(std::shared_ptr<const billing::RemoteProviderCache> cache, core::TaskSink& sink,
                           std::function<void(std::vector<dashscope::ProbeResult>)> apply,
                           dashscope::ProbeTarget target, core::SafeGo go) {
    // The sink is held by reference and must outlive the task, while the shared pointer keeps the
    // cache alive.
    go("dashscope_region_probe",
       [cache = std::move(cache), &sink, apply = std::move(apply), target = std::move(target)] {
           auto keys = regionAPIKeys(*cache);
           auto results = dashscope::ProbeAllRegions(core::background(), keys, kRegionProbeTimeout, target);
           sink.post("dashscope_region_probe_result", [apply, results = std::move(results)] { apply(results); });
       });
}

}  // namespace orvanta::providers
