#pragma once
// A websocket server on 127.0.0.1 for the fuzz targets: one connection at a time, served by a
// script on the server's own thread. Frames leave at once (no delay of small writes), so one
// recognition session costs a few milliseconds, and nothing piles up from session to session.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::fuzz {

class WsScriptPeer {
public:
    virtual ~WsScriptPeer() = default;
    // The next data frame from the client; nullopt once it closed or the connection ended.
    virtual std::optional<std::string> read() = 0;
    virtual bool sendText(const std::string& data) = 0;
    virtual void closeWith(int code) = 0;
};

class WsScriptServer {
public:
    using Script = std::function<void(WsScriptPeer&)>;
    explicit WsScriptServer(Script script);
    ~WsScriptServer();
    WsScriptServer(const WsScriptServer&) = delete;
    WsScriptServer& operator=(const WsScriptServer&) = delete;

    std::string url(const std::string& path) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvanta::fuzz
