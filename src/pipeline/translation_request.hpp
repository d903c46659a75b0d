#pragma once
// One translation request: every target language translated at the same time on background
// tasks, each result handed back to the UI thread, then the summary and the next dispatch. No task
// waits for another: the run that hands back last finishes the request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/latency_window.hpp"

namespace orvanta::pipeline {

class TextPipeline;

struct targetTranslationResult {
    std::string TargetLang;
    std::string Text;
    std::int64_t CostMS = 0;
    bool Success = false;
    bool Timeout = false;
    std::string ErrorText;
    bool SoftFailed = true;
    std::string Provider;  // Name() of the translator that ran, empty when there was none
};

// The pipeline's counters; every field only grows or is raised, and any thread may read them.
struct translationStatistics {
    std::atomic<std::uint64_t> requested{0};
    std::atomic<std::uint64_t> completed{0};
    std::atomic<std::uint64_t> costSumMS{0};
    std::atomic<std::uint64_t> lastCostMS{0};
    std::atomic<std::uint64_t> maxCostMS{0};
    core::sloLatencyWindow requestCostPoints;  // kept 90 s
    std::atomic<std::uint64_t> stale{0};
    std::atomic<std::uint64_t> targetCompleted{0};
    std::atomic<std::uint64_t> targetSuccess{0};
    std::atomic<std::uint64_t> targetFailed{0};
    std::atomic<std::uint64_t> targetTimeout{0};
    std::atomic<std::uint64_t> canceled{0};
    std::atomic<std::uint64_t> superseded{0};
    std::atomic<std::uint64_t> firstTargetCount{0};
    std::atomic<std::uint64_t> firstTargetSumMS{0};
    std::atomic<std::uint64_t> firstTargetLastMS{0};
    std::atomic<std::uint64_t> firstTargetMaxMS{0};
    core::sloLatencyWindow firstTargetCostPoints;  // kept 90 s
    std::atomic<std::uint64_t> accumulatedPeakRunes{0};
};

void raiseAtomic(std::atomic<std::uint64_t>& value, std::uint64_t candidate);

// What one request carries from translateNow to its completion.
struct TranslationRequest {
    core::CancelFunc cancel;
    std::int64_t generation = 0;
    std::string sourceLang;
    std::string text;
    std::vector<std::string> targets;
    bool segmentIsolated = true;
    std::uint64_t utteranceID = 0;           // the newest utterance of the request
    std::vector<std::uint64_t> coveredIDs;   // every utterance whose text it carries, oldest first
    core::ContextPtr context;
    std::chrono::steady_clock::time_point startedAt;
};

// Why the translations of a request failed: the translator's name and the short reason.
struct TranslationFailure {
    std::string provider;
    std::string reason;
};

// Shared by the target runs of one request and their result tasks.
struct RequestShared {
    std::atomic<bool> firstSuccess{false};
    // Written and read by the result tasks and the summary, all on the UI thread.
    bool delivered = false;                       // a translation reached the audience
    std::optional<TranslationFailure> failure;    // the first failure of a target
};

class TranslationRequestRunner {
public:
    using ResultCallback = std::function<void(targetTranslationResult)>;

    explicit TranslationRequestRunner(TextPipeline& pipeline) : m_p(pipeline) {}

    // The body of "translation_request".
    void requestTranslationWorker(TranslationRequest req);
    // Starts a run for every target and returns; onJoined gets the joined "[EN] ..." lines once
    // every run handed back, on the thread of the run that did so last (or here, when none started).
    void startTargets(const core::ContextPtr& ctx, std::int64_t generation, std::string_view sourceLang,
                      std::string_view text, const std::vector<std::string>& targets, ResultCallback onResult,
                      std::function<void(std::string)> onJoined);
    // startTargets, waiting for the joined lines: never from a task of the pool the runs go to.
    std::string translateTargets(const core::ContextPtr& ctx, std::int64_t generation, std::string_view sourceLang,
                                 std::string_view text, const std::vector<std::string>& targets,
                                 const ResultCallback& onResult);
    void recordTranslationCost(std::int64_t costMS);

private:
    void completeRequest(const TranslationRequest& req);

    TextPipeline& m_p;
};

}  // namespace orvanta::pipeline
