// The answers of the translation services, read by the real clients from a stand-in server on
// 127.0.0.1: Baidu, DeepL and Youdao JSON answers, and the chat-completions event stream (its
// lines as they arrive in pieces, and the JSON events in them).
//
// Input: the service ('0' Baidu, '1' DeepL, '2' Youdao, '3' chat completions streamed, '4' chat
// completions waited for whole), the HTTP status ('0' is 200, see kStatuses), two bytes that cut
// the body into the pieces the server writes, then the body.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "fuzz/fuzz_support.hpp"
#include "translate/chat_completions.hpp"
#include "translate/classic_translators.hpp"

namespace {

using namespace orvanta;
using namespace std::chrono_literals;

constexpr int kStatuses[] = {200, 201, 204, 400, 401, 403, 404, 429, 500, 502, 503, 504};

struct Reply {
    int status = 200;
    std::string contentType;
    std::vector<std::string> pieces;
};

// One server for the whole run; every request gets the reply of the input being run.
class Server {
public:
    Server() {
        m_server.set_tcp_nodelay(true);
        auto handler = [this](const httplib::Request&, httplib::Response& res) {
            Reply reply;
            {
                std::lock_guard lock(m_mu);
                reply = m_reply;
            }
            res.status = reply.status;
            auto pieces = std::make_shared<std::vector<std::string>>(std::move(reply.pieces));
            res.set_chunked_content_provider(reply.contentType, [pieces](std::size_t, httplib::DataSink& sink) {
                for (const auto& p : *pieces) {
                    if (!p.empty() && !sink.write(p.data(), p.size())) return false;
                }
                sink.done();
                return true;
            });
        };
        m_server.Post("/baidu", handler);
        m_server.Post("/deepl", handler);
        m_server.Post("/youdao", handler);
        m_server.Post("/v1/chat/completions", handler);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(1ms);
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    void set(Reply reply) {
        std::lock_guard lock(m_mu);
        m_reply = std::move(reply);
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mu;
    Reply m_reply;
};

struct Clients {
    fuzz::InstantClock clock;
    Server server;
    std::shared_ptr<translate::BaiduTranslator> baidu;
    std::shared_ptr<translate::DeepLTranslator> deepl;
    std::shared_ptr<translate::YoudaoTranslator> youdao;
    std::shared_ptr<translate::ChatCompletionsTranslator> chat;
    std::atomic<std::uint64_t> texts{0};

    Clients() {
        translate::ClientOptions options;
        options.clock = &clock;
        options.idleLimit = 2s;
        baidu = translate::NewBaiduTranslator("app-1", "secret-1", server.url("/baidu"), 5000, 0, options);
        deepl = translate::NewDeepLTranslator("key-1", server.url("/deepl"), 5000);
        youdao = translate::NewYoudaoTranslator("app-1", "secret-1", server.url("/youdao"), 5000, options);
        chat = translate::NewChatCompletionsTranslator("sk-test", server.url("/v1/chat/completions"), "gpt-4o-mini",
                                                       5000, options);
    }
    // A text not asked before, so that no answer comes from a client's cache.
    std::string nextText() { return "第" + std::to_string(++texts) + "句话。"; }
};

Clients& clients() {
    // Lives until the process ends: the server thread must outlast every client.
    static auto* c = new Clients;
    return *c;
}

std::vector<std::string> cut(std::string_view body, std::uint8_t a, std::uint8_t b) {
    std::size_t first = body.empty() ? 0 : (a * body.size()) / 255;
    std::size_t second = body.empty() ? 0 : first + (b * (body.size() - first)) / 255;
    return {std::string(body.substr(0, first)), std::string(body.substr(first, second - first)),
            std::string(body.substr(second))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    (void)clients();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::size_t service = in.choice(5);
    Reply reply;
    reply.status = kStatuses[in.choice(std::size(kStatuses))];
    std::uint8_t a = in.byte(), b = in.byte();
    reply.pieces = cut(in.rest(), a, b);
    reply.contentType = service >= 3 ? "text/event-stream" : "application/json";

    Clients& c = clients();
    c.server.set(std::move(reply));
    std::string text = c.nextText();
    auto ctx = core::background();
    core::Result<std::string> result;
    switch (service) {
        case 0: result = c.baidu->Translate(ctx, "zh", "en", text); break;
        case 1: result = c.deepl->Translate(ctx, "zh", "en", text); break;
        case 2: result = c.youdao->Translate(ctx, "zh", "en", text); break;
        case 3: {
            std::string last;
            result = c.chat->TranslateStream(ctx, "zh", "en", text, [&](const std::string& soFar) {
                // The text so far only ever grows.
                FUZZ_CHECK(soFar.size() >= last.size() && soFar.compare(0, last.size(), last) == 0, soFar);
                last = soFar;
            });
            break;
        }
        default: result = c.chat->Translate(ctx, "zh", "en", text); break;
    }
    if (result) {
        // What a client hands on is shown to the audience: trimmed, valid text.
        FUZZ_CHECK(!result->empty() && core::trim(*result) == *result && core::utf8::valid(*result), core::quote(*result));
    }
    return 0;
}
