/*
 * Measures how long each region takes to answer a GET and decides from the results whether moving
 * to the other region pays off. ProbeAllRegions runs ProbeRegion on one thread per region, and
 * ShouldAutoSwitchRegion compares results of that form. Whatever its status, an HTTP response
 * makes a region reachable, but 401 or 403 marks the key as refused and the region as unusable.
 */
#include "dashscope/latency.hpp"

#include <fmt/format.h>

#include <thread>

#include "core/strings.hpp"
#include "net/http_client.hpp"

namespace orvanta::dashscope {

namespace {
constexpr std::chrono::nanoseconds kDefaultProbeTimeout = std::chrono::seconds(5);

long long wholeMs(std::chrono::nanoseconds d) { return static_cast<long long>(d.count() / 1'000'000); }
}  // namespace

std::string ProbeResult::Label() const {
    std::string label = dashscope::Label(Region);
    if (!Reachable) return fmt::format("{} (不可用)", label);
    if (Unauthorized) return fmt::format("{} ({}ms·密钥无效)", label, wholeMs(Latency));
    return fmt::format("{} ({}ms)", label, wholeMs(Latency));
}

std::string defaultProbeURL(const dashscope::Region& region) {
    return fmt::format("https://{}.{}{}", builtInWorkspaceID(region), modelServiceHost(region), kModelListPath);
}

ProbeResult ProbeRegion(const core::ContextPtr& parent, std::string_view region, std::string_view apiKey,
                        std::chrono::nanoseconds timeout, const ProbeTarget& target) {
    ProbeResult result;
    result.Region = NormalizeRegion(region);
    if (timeout <= std::chrono::nanoseconds::zero()) timeout = kDefaultProbeTimeout;
    // A null parent is replaced by the background context, and the same timeout bounds both the
    // context and the request.
    auto [ctx, cancel] = core::withTimeout(parent ? parent : core::background(), timeout);

    net::Request req;
    req.method = "GET";
    req.url = target ? target(result.Region) : defaultProbeURL(result.Region);
    req.headers.emplace_back("Authorization", "Bearer " + std::string(core::trim(apiKey)));
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    // The conversion truncates, so a timeout under one millisecond would become 0; it is raised to
    // the smallest whole value.
    if (req.timeout.count() < 1) req.timeout = std::chrono::milliseconds(1);

    // A client of its own without keep-alive: every probe pays for name lookup, connect and TLS.
    net::ClientOptions options;
    options.timeout = req.timeout;
    options.keepAlive = false;
    net::HttpClient client(options);

    auto started = std::chrono::steady_clock::now();
    auto response = client.stream(ctx, req);
    // Taken before the error check, so a failed probe also carries the time it spent.
    result.Latency = std::chrono::steady_clock::now() - started;
    cancel();
    if (!response) {
        result.Err = response.error();
        return result;
    }
    int status = (*response)->status();
    result.Reachable = true;
    result.Unauthorized = status == 401 || status == 403;
    return result;
}

std::vector<ProbeResult> ProbeAllRegions(const core::ContextPtr& ctx, const std::map<Region, std::string>& keys,
                                         std::chrono::nanoseconds timeout, const ProbeTarget& target) {
    const Region regions[2] = {Region(kSingapore), Region(kBeijing)};
    std::vector<ProbeResult> results(2);
    std::vector<std::thread> tasks;
    for (int i = 0; i < 2; ++i) {
        auto it = keys.find(regions[i]);
        std::string key = it == keys.end() ? std::string() : it->second;
        // i and key are copied because they change with each turn of the loop. Each thread writes
        // only its own element of a vector that is not resized, so no lock is needed, and the
        // joins keep the referenced locals alive.
        tasks.emplace_back([&, i, key] { results[i] = ProbeRegion(ctx, regions[i], key, timeout, target); });
    }
    for (auto& t : tasks) t.join();
    return results;
}

SwitchDecision ShouldAutoSwitchRegion(std::string_view current, const std::vector<ProbeResult>& results,
                                      long long minGainMs) {
    const ProbeResult* cur = nullptr;
    const ProbeResult* candidate = nullptr;
    for (const auto& r : results) {
        if (r.Region == current)
            cur = &r;
        else
            candidate = &r;
    }
    // An unusable candidate ends the decision even when the current region is down too.
    if (!candidate || !candidate->Usable()) return {};
    if (cur && cur->Usable()) {
        long long curMs = wholeMs(cur->Latency);
        long long candMs = wholeMs(candidate->Latency);
        // The gain must reach minGainMs: 180ms against 120ms is a gain of 60, which switches at a
        // minimum of 50 but not at 80.
        if (std::chrono::duration_cast<std::chrono::milliseconds>(cur->Latency - candidate->Latency).count() <
            minGainMs)
            return {};
        return {candidate->Region, fmt::format("延迟由 {}ms 降至 {}ms", curMs, candMs), true};
    }
    // Reached when the current region has no usable result; the minimum gain plays no part here.
    return {candidate->Region, "当前区域探测失败或密钥无效", true};
}

}  // namespace orvanta::dashscope
