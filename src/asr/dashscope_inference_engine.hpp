#pragma once
// The DashScope inference recognition engine: one duplex recognition task per session over the
// inference websocket, raw audio frames in, result-generated events out.
#include "core/tasks.hpp"
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/dashscope_config.hpp"
#include "asr/keep_alive.hpp"
#include "asr/runner_services.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"

namespace orvanta::net {
class WebSocketConn;
}

namespace orvanta::asr {

// The language hint of a speaker-language label; empty when it has none.
std::string inferenceLanguageCode(std::string_view label);

struct InferenceEngineTimings {
    std::chrono::milliseconds handshake{15000};
    std::chrono::milliseconds writeTimeout{10000};
    // How long the reading goes on after the context ended (the server's last results).
    std::chrono::milliseconds afterStopRead{2000};
    // The service takes no pings, and in a pause neither side has anything to send: only while
    // audio goes out does half a minute without a frame mean the connection has failed (a working
    // service answers speech within seconds).
    KeepAlivePolicy keepAlive{.pingInterval = std::chrono::milliseconds(0),
                              .streamingSilence = std::chrono::milliseconds(30000)};
};

class DashScopeInferenceEngine final : public InferenceSessionEngine {
public:
    explicit DashScopeInferenceEngine(DashScopeInferenceConfig cfg, InferenceEngineTimings timings = {},
                                      core::Clock& clock = core::systemClock());
    ~DashScopeInferenceEngine() override;

    std::shared_ptr<RecognitionOutput> Start(const core::ContextPtr& ctx, std::string sourceLang) override;
    bool Feed(std::string_view pcm) override;
    // Stops sending audio and asks the server to finish the current task.
    void Stop() override;
    // Stop was called for the current session.
    bool finishing() const override;
    void NoteRecognizedSentence(std::string_view sentence, int maxSentences) override;
    void UpdateHotwords(const std::vector<std::string>& hotwords);
    // Blank values keep the stored ones; a workspace that is not a DNS label is refused (error).
    core::Status UpdateCredentials(std::string_view baseURL, std::string_view apiKey, std::string_view model,
                                   std::string_view region, std::string_view workspace);
    void SetSemanticPunctuation(bool on);
    bool SemanticPunctuationEnabled() const;
    void SetMaxSentenceSilenceMS(int ms);
    void SetMultiThresholdMode(bool on);
    void SetSpeechNoiseThreshold(std::optional<double> threshold);
    std::string Model() const;
    void SetModel(std::string_view model);

    DashScopeInferenceConfig config() const;
    bool running() const;

private:
    void runTask(const core::ContextPtr& ctx, std::uint64_t gen, std::string lang,
                 std::shared_ptr<RecognitionOutput> out);
    core::Status runSession(const core::ContextPtr& ctx, std::uint64_t gen, const std::string& lang,
                            const std::shared_ptr<RecognitionOutput>& out);
    void writeFinish(const std::shared_ptr<net::WebSocketConn>& conn, const std::string& taskID);

    InferenceEngineTimings m_timings;
    core::Clock& m_clock;
    mutable std::mutex m_mu;  // guards everything below; never held across network I/O
    DashScopeInferenceConfig m_cfg;
    bool m_running = false;
    std::shared_ptr<net::WebSocketConn> m_conn;
    std::shared_ptr<ConnectionKeepAlive> m_keepAlive;  // m_conn's
    std::string m_taskID;
    std::uint64_t m_gen = 0;
    std::uint64_t m_stoppedGen = 0;  // the session that Stop asked to finish
    core::TaskGroup m_tasks;  // session tasks still running
};

// The task request's parameters and input, as JSON text (for logs and tests).
std::string buildInferenceParameters(const DashScopeInferenceConfig& cfg, std::string_view sourceLang);
std::string buildContextInput(const std::vector<std::string>& hotwordTexts, const std::vector<std::string>& recent);

}  // namespace orvanta::asr
