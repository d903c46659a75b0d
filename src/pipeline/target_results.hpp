#pragma once
// Applies each target's translation on the UI thread: stale results are dropped, the target's
// status is kept for the diagnostics line, and a usable text goes to the language's audience.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
struct targetResultOrigin {
    std::int64_t generation = 0;
    bool segmentIsolated = true;
    std::uint64_t utteranceID = 0;
    std::string sourceLang;
    std::string sourceText;
    std::shared_ptr<requestShared> shared;
};

class TargetResults {
public:
    explicit TargetResults(TextPipeline& pipeline) : m_p(pipeline) {}

    // Target-run thread: posts "translation_target_result".
    void onTargetResult(const targetResultOrigin& origin, targetTranslationResult result);
    // UI thread.
    void applyTargetResult(const targetResultOrigin& origin, const targetTranslationResult& result);
    void applyRequestSummary(std::int64_t generation, const std::vector<std::string>& targets,
                             std::uint64_t utteranceID, std::int64_t costMS);
    void clearFollowReadTarget(std::string_view language, std::uint64_t utteranceID);
    // Any thread.
    void recordTargetStatus(const targetTranslationResult& result);
    std::string targetStatusLine();

    // Pipeline reset.
    void clearLastTranslations() { m_lastTranslationByLang.clear(); }
    void clearTargetStatus();
    std::string lastTranslation(std::string_view language) const;

private:
    TextPipeline& m_p;
    std::map<std::string, std::string, std::less<>> m_lastTranslationByLang;  // UI thread
    std::mutex m_statusMu;
    std::map<std::string, targetRuntimeStatus, std::less<>> m_status;
};

}  // namespace orvanta::pipeline
