#pragma once
// The two DashScope regions, the endpoint URLs built from them and the detection of a region from
// a configured URL.
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvanta::dashscope {

// A region name: "singapore" (the default) or "beijing".
using Region = std::string;

inline constexpr std::string_view kSingapore = "singapore";
inline constexpr std::string_view kBeijing = "beijing";

// Hosts and built-in workspaces of the deployment.
inline constexpr std::string_view kIntlPublicHost = "dashscope-intl.aliyuncs.com";
inline constexpr std::string_view kChinaPublicHost = "dashscope.aliyuncs.com";
inline constexpr std::string_view kSingaporeModelServiceHost = "ap-southeast-1.maas.aliyuncs.com";
inline constexpr std::string_view kBeijingModelServiceHost = "cn-beijing.maas.aliyuncs.com";
inline constexpr std::string_view kSingaporeWorkspaceID = "llm-orvanta-intl";
inline constexpr std::string_view kBeijingWorkspaceID = "llm-orvanta-cn";

inline constexpr std::string_view kRealtimePath = "/api-ws/v1/realtime";
inline constexpr std::string_view kInferencePath = "/api-ws/v1/inference";
inline constexpr std::string_view kChatCompletionsPath = "/compatible-mode/v1/chat/completions";
inline constexpr std::string_view kModelListPath = "/compatible-mode/v1/models";

// Region -> label and label -> region; filled once, read-only afterwards.
const std::map<Region, std::string>& regionLabels();
const std::map<std::string, Region>& regionByLabel();

Region NormalizeRegion(std::string_view text);
std::string Label(std::string_view region);
std::string builtInWorkspaceID(std::string_view region);
std::string publicHost(std::string_view region);
std::string modelServiceHost(std::string_view region);

// A workspace identifier becomes the first label of a host name, so only a DNS label is taken:
// 1..63 letters, digits or hyphens, not starting or ending with a hyphen.
bool isWorkspaceLabel(std::string_view workspace);
// The trimmed identifier when it is empty or a DNS label; otherwise the error
// "invalid workspace_id %q: not a DNS label".
core::Result<std::string> checkWorkspaceID(std::string_view workspace);

std::string ASRBaseURL(std::string_view region);
std::string LLMEndpoint(std::string_view region);
// On the workspace host when an identifier is given. An identifier that is not a DNS label is
// refused (logged) and the region's built-in workspace is used in its place, so a key is never
// sent to a host chosen by a damaged setting.
std::string ASRBaseURLForWorkspace(std::string_view region, std::string_view workspace);
std::string InferenceBaseURLForWorkspace(std::string_view region, std::string_view workspace);
std::string LLMEndpointForWorkspace(std::string_view region, std::string_view workspace);

Region DetectRegionFromASRURL(std::string_view url);
Region DetectRegionFromLLMEndpoint(std::string_view url);

// RFC 3986 percent-encoding of a query value (unreserved characters stay).
std::string queryEscape(std::string_view value);

}  // namespace orvanta::dashscope
