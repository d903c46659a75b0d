#pragma once
// Applies each target's translation on the UI thread: stale results are dropped, the target's
// status is kept for the diagnostics line, and a usable text goes to the language's audience.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/translation_request.hpp"

namespace orvanta::pipeline {

class TextPipeline;

struct targetRuntimeStatus {
    std::string lang;
    std::string text;
    std::int64_t costMS = 0;
    bool success = false;
    bool timeout = false;
    std::chrono::steady_clock::time_point ts;
};

// What a target result carries of its request.
struct TargetResultOrigin {
    std::int64_t generation = 0;
    bool segmentIsolated = true;
    std::uint64_t utteranceID = 0;
    std::vector<std::uint64_t> coveredIDs;
    std::string sourceLang;
    std::string sourceText;
    std::shared_ptr<RequestShared> shared;
};

class TargetResults {
public:
    explicit TargetResults(TextPipeline& pipeline) : m_p(pipeline) {}

    // Target-run thread: posts "translation_target_result".
    void onTargetResult(const TargetResultOrigin& origin, targetTranslationResult result);
    // UI thread.
    void applyTargetResult(const TargetResultOrigin& origin, const targetTranslationResult& result);
    void applyRequestSummary(std::int64_t generation, const std::vector<std::string>& targets,
                             std::uint64_t utteranceID, std::int64_t costMS,
                             const std::shared_ptr<RequestShared>& shared = nullptr);
    void clearFollowReadTarget(std::string_view language, std::uint64_t utteranceID);
    // Any thread.
    void recordTargetStatus(const targetTranslationResult& result);
    std::string targetStatusLine();

    // UI thread. A status text of the pipeline's progress (a scheduler state, recognition
    // activity) while the last request's translations all failed and none has succeeded since:
    // the failure stays named beside it, and in place of the idle text. The failure is forgotten
    // once a translation reaches the audience, on a reset, or when another translator is in use.
    enum class Progress { Idle, Busy };
    std::string progressStatus(std::string text, Progress kind);
    std::optional<TranslationFailure> standingFailure();

    // Pipeline reset.
    void clearLastTranslations() {
        m_lastTranslationByLang.clear();
        m_failure.reset();
    }
    void clearTargetStatus();
    std::string lastTranslation(std::string_view language) const;

private:
    void noteFailure(const TargetResultOrigin& origin, const targetTranslationResult& result);

    TextPipeline& m_p;
    std::map<std::string, std::string, std::less<>> m_lastTranslationByLang;  // UI thread
    std::optional<TranslationFailure> m_failure;                              // UI thread
    std::mutex m_statusMu;
    std::map<std::string, targetRuntimeStatus, std::less<>> m_status;
};

}  // namespace orvanta::pipeline
