#pragma once
// The websocket transport of the recogniser stand-ins, on 127.0.0.1. Every accepted connection
// runs the test's script on a thread of its own; the script reads what the client sent (recorded
// for later checks) and answers. What a service says is in its contract
// (qwen_realtime_service.hpp, dashscope_inference_service.hpp); what a test adds is named here:
// a refused handshake (WsRefusal), a connection dropped, stalled or closed with a code (WsPeer)
// and a ping policy (strictPings).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "support/eventually.hpp"

namespace orvanta::testing {

struct WsFrame {
    bool text = true;
    std::string data;
};

// What one connection's client sent: the upgrade request and every data frame in order.
struct WsConnectionRecord {
    std::string target;
    std::map<std::string, std::string> headers;  // lower-cased names
    std::vector<WsFrame> frames;
    int pings = 0;
    // Pings that broke the strict schedule (each one ended the connection).
    int pingViolations = 0;
    std::optional<int> clientCloseCode;
    std::optional<std::chrono::steady_clock::time_point> firstFrameAt, lastPingAt;
};

// The pings a strict peer takes: the first one no sooner than firstAfter after the client's first
// data frame, the n-th no sooner than firstAfter + (n - 1) * every after it (each at its place on
// the schedule, not timed from the one before); none at all when every is zero. A ping off that schedule ends the connection at once (no close frame), as a service
// that polices its clients does. Some slack is allowed for the way to the peer.
struct WsPingSchedule {
    std::chrono::milliseconds firstAfter{0};
    std::chrono::milliseconds every{0};
    std::chrono::milliseconds slack{500};
};

class WsPeer {
public:
    virtual ~WsPeer() = default;
    // The next data frame from the client; nullopt when it closed, dropped or the server stops.
    virtual std::optional<WsFrame> read() = 0;
    virtual bool sendText(const std::string& data) = 0;
    virtual bool sendBinary(const std::string& data) = 0;
    virtual void closeWith(int code, const std::string& reason = {}) = 0;
    // Ends the TCP connection without a close frame.
    virtual void drop() = 0;
    // Neither reads nor writes (so no pong either) until the server stops or the client leaves.
    virtual void stall() = 0;
    // Index of this connection (0 for the first accepted one).
    virtual int index() const = 0;
};

struct WsRefusal {
    int status = 0;  // 0: accept the upgrade
    std::string body;
};

class WsStandinServer {
public:
    using Script = std::function<void(WsPeer&)>;
    // refuse(i) decides per connection index whether the upgrade is refused.
    explicit WsStandinServer(Script script, std::function<WsRefusal(int)> refuse = {});
    ~WsStandinServer();
    WsStandinServer(const WsStandinServer&) = delete;
    WsStandinServer& operator=(const WsStandinServer&) = delete;

    // From now on every connection keeps to the schedule, timed by the clock (the real one when
    // null; a manual clock that the test moves while the client runs on it too).
    void strictPings(WsPingSchedule schedule, const core::Clock* clock = nullptr);

    int port() const { return m_port; }
    std::string url(const std::string& pathAndQuery = "/") const;

    // Number of upgrade requests seen (refused ones included).
    int connectionCount() const;
    // The waits below are by default for a state that must come, bounded only by the test
    // program's own time-out.
    bool waitForConnections(int n, std::chrono::milliseconds timeout = untilTestTimeout()) const;
    // Snapshot of connection i.
    WsConnectionRecord record(int i) const;
    // Waits until connection i's script has returned.
    bool waitForScriptEnd(int i, std::chrono::milliseconds timeout = untilTestTimeout()) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

// Polls cond every few milliseconds until it holds or the time-out passes.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orvanta::testing
