#include "asr/error_text.hpp"

#include <array>
#include <string_view>

namespace orvanta::asr {

namespace {

struct Told {
    std::string_view technical, told;
};

// What the engines put before a cause ("readLoop error: <cause>").
constexpr std::array<Told, 6> kPrefixes{{
    {"readLoop error: ", "读取识别结果失败: "},
    {"waiting session.created: ", "等待识别会话建立失败: "},
    {"session.update failed: ", "发送识别设置失败: "},
    {"ping failed: ", "心跳发送失败: "},
    {"qwen ws connect failed ", "连接识别服务失败 "},
    {"dashscope inference 连接失败 ", "连接识别服务失败 "},
}};

// Causes told whole: the text begins with the technical part, the rest is detail for the log.
constexpr std::array<Told, 19> kCauses{{
    {"pong timeout", "服务器没有按时回应心跳，连接已失效"},
    {"heartbeat lost", "服务端心跳中断，连接已失效"},
    {"json unmarshal", "服务端消息无法解析"},
    {"unknown server error during session creation", "建立识别会话时服务端返回未知错误"},
    {"unknown error", "服务端返回未知错误"},
    {"transcription failed", "转写失败"},
    {"websocket: use of closed connection", "连接已断开"},
    {"websocket read: i/o timeout", "读取超时"},
    {"websocket write: i/o timeout", "发送超时，网络无响应"},
    {"websocket dial: i/o timeout", "连接服务器超时"},
    {"websocket read: End of file", "服务端断开了连接"},
    {"websocket read: Connection reset by peer", "连接被服务端重置"},
    {"websocket write: Connection reset by peer", "连接被服务端重置"},
    {"websocket read: Connection timed out", "网络无响应，连接超时"},
    {"websocket write: Connection timed out", "网络无响应，连接超时"},
    {"websocket write: Broken pipe", "连接已断开"},
    {"websocket dial: connect: Connection refused", "服务器拒绝连接"},
    {"websocket dial: resolve: ", "无法解析服务器地址"},
    {"websocket dial: tls", "安全连接（TLS）建立失败"},
}};

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A cause with a value in it ("message too large (over 16 MiB)", "close 1011 ..."), or one of the
// kinds whose detail is the system's own text; empty when none fits.
std::string toldWithValue(std::string_view cause) {
    constexpr std::string_view kTooLarge = "websocket read: message too large (over ";
    if (startsWith(cause, kTooLarge)) {
        std::string_view size = cause.substr(kTooLarge.size());
        if (!size.empty() && size.back() == ')') size.remove_suffix(1);
        return "服务端消息过大（超过 " + std::string(size) + "）";
    }
    if (cause.find("not valid utf8") != std::string_view::npos) return "服务端消息不是有效的 UTF-8 文字";
    constexpr std::string_view kClose = "websocket: close ";
    if (startsWith(cause, kClose)) {
        std::string_view code = cause.substr(kClose.size());
        code = code.substr(0, code.find(' '));
        return "服务端关闭了连接（代码 " + std::string(code) + "）";
    }
    constexpr std::string_view kHandshake = "websocket: bad handshake (HTTP ";
    if (startsWith(cause, kHandshake)) {
        std::string_view status = cause.substr(kHandshake.size());
        status = status.substr(0, status.find(')'));
        return "服务器拒绝了连接请求（HTTP " + std::string(status) + "）";
    }
    for (auto [technical, told] : std::array<Told, 3>{{{"websocket read: ", "读取失败"},
                                                       {"websocket write: ", "发送失败"},
                                                       {"websocket dial: ", "连接失败"}}}) {
        if (startsWith(cause, technical))
            return std::string(told) + "（" + std::string(cause.substr(technical.size())) + "）";
    }
    return {};
}

// A cause in the console's words.
std::string toldCause(std::string_view cause) {
    for (const Told& t : kCauses)
        if (startsWith(cause, t.technical)) return std::string(t.told);
    if (std::string told = toldWithValue(cause); !told.empty()) return told;
    return std::string(cause);
}

// What an engine wrote around a cause, in the console's words.
std::string toldHead(std::string_view head) {
    for (const Told& p : kPrefixes)
        if (startsWith(head, p.technical)) return std::string(p.told) + std::string(head.substr(p.technical.size()));
    return std::string(head);
}

}  // namespace

std::string operatorText(const core::Error& err) {
    const std::string& text = err.text();
    // A wrapped error: what was written around the cause, and the cause told in its own words.
    if (const core::Error* cause = err.cause(); cause && !cause->text().empty()) {
        if (std::size_t at = text.rfind(cause->text()); at != std::string::npos) {
            return toldHead(std::string_view(text).substr(0, at)) + operatorText(*cause) +
                   text.substr(at + cause->text().size());
        }
    }
    return toldCause(text);
}

}  // namespace orvanta::asr
