/*
 * Builds endpoint URLs from a region name and an optional workspace, and finds the region of a
 * configured URL. NormalizeRegion reduces free text to one of two names, with Singapore for
 * whatever is not Beijing, so the builders always have a host to use. The endpoint functions
 * differ only in the scheme, workspace and path they hand to buildURL.
 */
#include "dashscope/region.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/strings.hpp"

namespace orvanta::dashscope {

namespace {

bool isBeijing(std::string_view region) { return region == kBeijing; }

// The workspace decides the host: when blank it is the region's public host, otherwise the
// workspace goes in front of the model service host. Example: " Beijing " with "team-a" gives the
// host team-a.cn-beijing.maas.aliyuncs.com.
std::string buildURL(std::string_view scheme, std::string_view region, std::string_view workspace,
                     std::string_view path) {
    Region r = NormalizeRegion(region);
    std::string ws(core::trim(workspace));
    // The trimmed text is tested, so a workspace of spaces counts as none given and causes no log
    // line.
    if (!ws.empty() && !isWorkspaceLabel(ws)) {
        core::logf("[dashscope] workspace_id_rejected workspace={} region={} using=builtin", core::quote(ws),
                   core::quote(r));
        ws = builtInWorkspaceID(r);
    }
    if (ws.empty()) return fmt::format("{}{}{}", scheme, publicHost(r), path);
    return fmt::format("{}{}.{}{}", scheme, ws, modelServiceHost(r), path);
}

Region detect(std::string_view url) {
    // Host names ignore case, so the URL is lowered before it is compared with the lower-case
    // constants.
    std::string u = core::toLower(core::trim(url));
    if (u.find(kIntlPublicHost) != std::string::npos) return Region(kSingapore);
    if (u.find(kChinaPublicHost) != std::string::npos) return Region(kBeijing);
    return Region(kSingapore);
}

}  // namespace

const std::map<Region, std::string>& regionLabels() {
    static const std::map<Region, std::string> labels{{Region(kSingapore), "新加坡"}, {Region(kBeijing), "北京"}};
    return labels;
}

const std::map<std::string, Region>& regionByLabel() {
    // Derived from regionLabels so the two directions cannot disagree; a local static is
    // initialised once even when threads race to the first call.
    static const std::map<std::string, Region> regions = [] {
        std::map<std::string, Region> out;
        for (const auto& [region, label] : regionLabels()) out.emplace(label, region);
        return out;
    }();
    return regions;
}

Region NormalizeRegion(std::string_view text) {
    std::string r = core::toLower(core::trim(text));
    if (r == kBeijing) return r;
    return Region(kSingapore);
}

std::string Label(std::string_view region) {
    const auto& labels = regionLabels();
    auto it = labels.find(NormalizeRegion(region));
    if (it == labels.end()) return labels.at(Region(kSingapore));
    return it->second;
}

// Compares the name exactly as given, so callers pass one that NormalizeRegion has returned, as
// buildURL does.
std::string builtInWorkspaceID(std::string_view region) {
    return std::string(isBeijing(region) ? kBeijingWorkspaceID : kSingaporeWorkspaceID);
}

std::string publicHost(std::string_view region) {
    return std::string(isBeijing(NormalizeRegion(region)) ? kChinaPublicHost : kIntlPublicHost);
}

std::string modelServiceHost(std::string_view region) {
    return std::string(isBeijing(NormalizeRegion(region)) ? kBeijingModelServiceHost : kSingaporeModelServiceHost);
}

bool isWorkspaceLabel(std::string_view ws) {
    // The workspace becomes the first label of a host name, which DNS allows 63 bytes.
    constexpr std::size_t kMaxHostLabel = 63;
    if (ws.empty() || ws.size() > kMaxHostLabel) return false;
    if (ws.front() == '-' || ws.back() == '-') return false;
    for (char c : ws) {
        // Only ASCII letters and digits pass. A dot is refused too, because "a.b" would add a
        // second label to the host name.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

core::Result<std::string> checkWorkspaceID(std::string_view workspace) {
    std::string ws(core::trim(workspace));
    // Empty is a valid answer meaning no workspace. Where buildURL replaces a bad identifier, this
    // function reports it to the caller.
    if (ws.empty() || isWorkspaceLabel(ws)) return ws;
    return core::fail(fmt::format("invalid workspace_id {}: not a DNS label", core::quote(ws)),
                      core::errc::invalid_argument);
}

// The empty workspace makes buildURL choose the public host.
std::string ASRBaseURL(std::string_view region) { return buildURL("wss://", region, "", kRealtimePath); }
std::string LLMEndpoint(std::string_view region) { return buildURL("https://", region, "", kChatCompletionsPath); }

std::string ASRBaseURLForWorkspace(std::string_view region, std::string_view workspace) {
    return buildURL("wss://", region, workspace, kRealtimePath);
}
std::string InferenceBaseURLForWorkspace(std::string_view region, std::string_view workspace) {
    return buildURL("wss://", region, workspace, kInferencePath);
}
std::string LLMEndpointForWorkspace(std::string_view region, std::string_view workspace) {
    return buildURL("https://", region, workspace, kChatCompletionsPath);
}

Region DetectRegionFromASRURL(std::string_view url) { return detect(url); }
Region DetectRegionFromLLMEndpoint(std::string_view url) { return detect(url); }

std::string queryEscape(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // The unsigned type matters: a negative char would make c >> 4 a negative index into kHex. A
    // space, 0x20, becomes "%20", and the two bytes C3 A9 become "%C3%A9".
    for (unsigned char c : value) {
        bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace orvanta::dashscope
