#pragma once
// The sidecar recognition engine: a separate program, found beside the executable, in its tools
// folder or the working folder's, and started per session in its own folder; takes length-framed audio on its standard input and writes one JSON event per line.
#include "core/tasks.hpp"
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/result.hpp"
#include "asr/runner_services.hpp"
#include "asr/session_output.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::asr {

inline constexpr std::string_view kSidecarProgramName = "AzureAsrSidecar";

struct AzureConfig {
    bool Enabled = false;
    std::string APIKey;
    std::string Region;
    std::string Endpoint;
    std::vector<std::string> Languages;
};

struct AzureSidecarResult {
    std::string Text;
    std::string Language;
    bool IsFinal = false;
};

using SidecarOutput = SessionOutput<AzureSidecarResult>;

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

class AzureSidecarEngine {
public:
    explicit AzureSidecarEngine(AzureConfig cfg, std::optional<std::filesystem::path> exeDir = std::nullopt);
    ~AzureSidecarEngine();

    std::shared_ptr<SidecarOutput> Start(const core::ContextPtr& ctx, std::string sourceLang);
    bool Feed(std::string_view pcm);
    bool running() const;

    struct Child;

private:
    void supervise(const core::ContextPtr& ctx, std::shared_ptr<Child> child, std::shared_ptr<SidecarOutput> out);

    AzureConfig m_cfg;
    std::optional<std::filesystem::path> m_exeDir;
    mutable std::mutex m_mu;  // guards m_running and m_child
    std::mutex m_writeMu;     // keeps a length and its audio together
    bool m_running = false;
    std::shared_ptr<Child> m_child;
    core::TaskGroup m_tasks;  // session tasks still running
};

struct AzureRunnerDeps {
    AzureSidecarEngine& engine;
    RecognitionIntake& intake;
    RecognitionConsole& console;
    core::TaskSink& ui;
    core::Clock& clock;
};

// The task "azure_asr_session".
void runAzureASRSession(const core::ContextPtr& ctx, const AzureRunnerDeps& deps);

}  // namespace orvanta::asr
