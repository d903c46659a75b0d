#pragma once
// The sidecar recognition engine: a separate program, found beside the executable, in its tools
// folder or the working folder's, and started per session in its own folder; it takes
// length-framed audio on its standard input and writes one JSON event per line.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/engine.hpp"
#include "asr/result.hpp"
#include "core/context.hpp"
#include "core/tasks.hpp"

namespace orvanta::asr {

inline constexpr std::string_view kSidecarProgramName = "AzureAsrSidecar";

struct AzureConfig {
    bool Enabled = false;
    std::string APIKey;
    std::string Region;
    std::string Endpoint;
    std::vector<std::string> Languages;
};

// One result line of the sidecar; it reaches the runner as a QwenRealtimeResult.
struct AzureSidecarResult {
    std::string Text;
    std::string Language;
    bool IsFinal = false;
};

// What one line of the sidecar's standard output says: a result, an error, or nothing to pass on.
struct SidecarLine {
    std::optional<AzureSidecarResult> result;
    std::optional<core::Error> error;
};
SidecarLine parseSidecarLine(std::string_view line);

// A sidecar session's output holds fewer results than the websocket engines': the sidecar sends
// settled phrases, not a stream of partial words.
inline constexpr std::size_t kSidecarResultCapacity = 32;

// The tools folder, under the executable's folder, the working folder or any folder above them.
inline constexpr std::string_view kSidecarToolsFolder = "tools/azure_asr_sidecar/bin/linux-x64";

// Where the sidecar is looked for, in order, each path once: for the executable's folder F and
// then the working folder, F/tools/…/AzureAsrSidecar, F/AzureAsrSidecar and the tools path under
// every folder above F up to the root; last the relative tools path.
std::vector<std::filesystem::path> azureSidecarCandidates(const std::optional<std::filesystem::path>& exeDir,
                                                          const std::optional<std::filesystem::path>& workDir);
// The first candidate that exists and is not a folder (absolute); the error names the last
// candidate tried. Unset folders are the running executable's and the current working folder.
core::Result<std::filesystem::path> ResolveAzureSidecarPath(std::optional<std::filesystem::path> exeDir = std::nullopt,
                                                            std::optional<std::filesystem::path> workDir = std::nullopt);
std::string MapToAzureSpeechLanguage(std::string_view language, const TextRepair& repair = {});
std::vector<std::string> AzureAutoDetectLanguagesFromConfig(std::string_view sourceLang,
                                                            const std::vector<std::string>& configured,
                                                            const TextRepair& repair = {});
std::string AzureSpeechEndpoint(std::string_view region, std::string_view endpoint);

class AzureSidecarEngine final : public RecognitionEngine {
public:
    explicit AzureSidecarEngine(AzureConfig cfg, std::optional<std::filesystem::path> exeDir = std::nullopt);
    ~AzureSidecarEngine() override;

    std::shared_ptr<RecognitionOutput> Start(const core::ContextPtr& ctx, std::string sourceLang) override;
    bool Feed(std::string_view pcm) override;
    bool running() const;
    // The repair of mis-decoded text that the speaker language passes before it is mapped to a
    // locale (the console's FixMojibake); none leaves the label as it comes. Before Start.
    void setTextRepair(TextRepair repair);

    struct Child;

private:
    void supervise(const core::ContextPtr& ctx, std::shared_ptr<Child> child, std::shared_ptr<RecognitionOutput> out);

    AzureConfig m_cfg;
    std::optional<std::filesystem::path> m_exeDir;
    TextRepair m_repair;
    mutable std::mutex m_mu;  // guards m_running and m_child
    std::mutex m_writeMu;     // keeps a length and its audio together
    bool m_running = false;
    std::shared_ptr<Child> m_child;
    core::TaskGroup m_tasks;  // session tasks still running
};

}  // namespace orvanta::asr
