#pragma once
// The Qwen realtime recognition engine: one websocket per session to the realtime service,
// audio in as base64 appends, transcription events out as QwenRealtimeResults.
#include "core/tasks.hpp"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/keep_alive.hpp"
#include "asr/qwen_config.hpp"
#include "asr/result.hpp"
#include "asr/runner_services.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "net/websocket_client.hpp"

namespace orvanta::asr {

// The language code sent for a speaker language; empty for automatic detection.
std::string MapToQwenASRLanguage(std::string_view language, const TextRepair& repair = {});

struct QwenEngineTimings {
    std::chrono::milliseconds handshake{15000};
    std::chrono::milliseconds sessionCreated{10000};
    // The service is pinged as it expects: the first ping 10 s after the read loop starts, then
    // every 10 s; a ping not written, or not answered, within 5 s means the connection has failed,
    // so a frozen one is noticed within about 15 s, through a pause, music or applause alike. The
    // pongs prove the connection: the service's silence while it hears no words tells nothing.
    KeepAlivePolicy keepAlive{.pingInterval = std::chrono::milliseconds(10000),
                              .pingTimeout = std::chrono::milliseconds(5000)};
    // Below the websocket, as for the inference engine: audio unacknowledged for 15 s ends the
    // connection, and so do unanswered probes once nothing has gone out for 10 s.
    net::TcpLiveness liveness{.userTimeout = std::chrono::milliseconds(15000),
                              .keepAliveIdle = std::chrono::seconds(10),
                              .keepAliveInterval = std::chrono::seconds(5),
                              .keepAliveProbes = 3};
    std::chrono::milliseconds writeTimeout{5000};
    // Writes from the settings operations, which the UI thread makes.
    std::chrono::milliseconds uiWriteTimeout{2000};
};

class QwenRealtimeEngine final : public QwenSessionEngine {
public:
    explicit QwenRealtimeEngine(QwenRealtimeConfig cfg, QwenEngineTimings timings = {},
                                core::Clock& clock = core::systemClock());
    ~QwenRealtimeEngine() override;

    std::shared_ptr<RecognitionOutput> Start(const core::ContextPtr& ctx, std::string sourceLang) override;
    bool Feed(std::string_view pcm) override;

    core::Status SetVADThreshold(double threshold, std::string_view sourceLang);
    core::Status SetSilenceDurationMS(int ms, std::string_view sourceLang) override;
    core::Status RefreshSession(std::string_view sourceLang);
    void UpdateHotwords(std::vector<std::string> hotwords);
    // Blank values keep the stored ones; a workspace that is not a DNS label is refused (error).
    core::Status UpdateCredentials(std::string_view baseURL, std::string_view apiKey, std::string_view model,
                                   std::string_view region, std::string_view workspace);
    void UpdateRegion(std::string_view region);
    void setTextRepair(TextRepair repair);

    QwenRealtimeConfig config() const;
    bool running() const;
    bool connected() const;

private:
    void runTask(const core::ContextPtr& ctx, std::uint64_t gen, std::string lang,
                 std::shared_ptr<RecognitionOutput> out);
    core::Status runSession(const core::ContextPtr& ctx, std::uint64_t gen, const std::string& lang,
                            const std::shared_ptr<RecognitionOutput>& out);
    core::Status sendSessionUpdate(const std::shared_ptr<net::WebSocketConn>& conn, std::string_view lang,
                                   std::chrono::milliseconds timeout);
    core::Status updateIfConnected(std::string_view lang);
    std::string nextEventID();

    QwenEngineTimings m_timings;
    core::Clock& m_clock;
    std::atomic<std::uint64_t> m_eventSeq{0};

    mutable std::mutex m_mu;  // guards everything below; never held across network I/O
    QwenRealtimeConfig m_cfg;
    bool m_running = false;
    std::shared_ptr<net::WebSocketConn> m_conn;
    std::uint64_t m_gen = 0;
    bool m_manualSpeaking = false;
    std::optional<std::chrono::steady_clock::time_point> m_manualSilenceStart;
    TextRepair m_repair;
    core::TaskGroup m_tasks;  // session tasks still running
};

}  // namespace orvanta::asr
