#pragma once
// Translation through an OpenAI-compatible chat-completions service with a streamed answer,
// carrying the last few translations of the same language pair as context.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "translate/client_options.hpp"
#include "translate/translator.hpp"

namespace orvanta::net {
class HttpClient;
class StreamResponse;
}  // namespace orvanta::net

namespace orvanta::translate {

inline constexpr std::string_view kDefaultOpenAIEndpoint = "https://api.openai.com/v1/chat/completions";
inline constexpr std::string_view kDefaultChatModel = "gpt-4o-mini";
// The most an answer may grow to: this many times the request's body, and never less than the
// floor (a short request may still get a longer translation). Beyond it the stream is dropped and
// the translation fails with "译文过长：超过 <limit> 字节"; one line of the stream above 1 MiB fails
// with "译文过长：单行超过 1 MiB", and a redirect the HTTP client refused with "拒绝重定向至
// <host>" (the log keeps the English detail of each).
inline constexpr std::size_t kAnswerSizeFactor = 4;
inline constexpr std::size_t kMinAnswerLimit = std::size_t{16} << 10;

struct contextSnapshot {
    std::string sourceText;
    std::string translatedText;
};

class ChatCompletionsTranslator final : public StreamTranslator,
                                        public PreviousTranslationSetter,
                                        public PreviousTranslationSetterByLang {
public:
    ChatCompletionsTranslator(std::string_view apiKey, std::string_view endpoint, std::string_view model,
                              std::int64_t timeoutMS, ClientOptions options = {});
    ~ChatCompletionsTranslator() override;

    std::string Name() const override;
    core::Result<std::string> Translate(const core::ContextPtr& ctx, std::string_view source, std::string_view target,
                                        std::string_view text) override;
    core::Result<std::string> TranslateStream(const core::ContextPtr& ctx, std::string_view source,
                                              std::string_view target, std::string_view text,
                                              const DeltaCallback& onDelta) override;
    void SetPreviousTranslation(std::string_view sourceText, std::string_view translatedText) override;
    void SetPreviousTranslationByLang(std::string_view source, std::string_view target, std::string_view sourceText,
                                      std::string_view translatedText) override;

    const std::string& endpoint() const { return m_endpoint; }
    const std::string& model() const { return m_model; }
    std::int64_t timeoutMS() const { return m_timeoutMS; }

    // The user prompt as the next request of the pair would carry it.
    std::string buildUserPrompt(std::string_view sourceName, std::string_view targetName, std::string_view text) const;
    // The JSON request body.
    std::string buildRequestBody(std::string_view systemPrompt, std::string_view userPrompt) const;

private:
    core::Result<std::string> doTranslateStreamRequest(const core::ContextPtr& ctx, const std::string& body,
                                                       const DeltaCallback& onDelta);
    void updateHistory(const std::string& pairKey, std::string_view sourceText, std::string_view translatedText);

    std::unique_ptr<net::HttpClient> m_client;
    std::string m_apiKey;
    std::string m_endpoint;
    std::string m_model;
    std::int64_t m_timeoutMS = kDefaultTimeoutMS;
    ClientOptions m_options;
    mutable std::mutex m_contextMu;
    std::map<std::string, std::vector<contextSnapshot>> m_historyByPair;
    std::map<std::string, contextSnapshot> m_prevByPair;
};

std::shared_ptr<ChatCompletionsTranslator> NewChatCompletionsTranslator(std::string_view apiKey,
                                                                        std::string_view endpoint,
                                                                        std::string_view model, std::int64_t timeoutMS,
                                                                        ClientOptions options = {});

// "Chinese (Simplified)->English", or "__legacy__" when either language has no name.
std::string contextPairKey(std::string_view source, std::string_view target);
std::string buildSystemPrompt(std::string_view sourceName, std::string_view targetName);
// Whether a lower-case error text names a failure worth another attempt: a rate limit, a server
// error, a dropped or refused connection, a temporary fault or a time-out.
bool hasRetryableErrorMarker(std::string_view lowerErrText);
// A failure the client itself tries again; never a cancellation or an expired deadline.
bool isRetryableTranslateErr(const core::Error& err);
// A request's failure in the HTTP client as every translation client hands it on: a redirect the
// client refused says where it pointed, in the console's words ("拒绝重定向至 <host>", the refusal
// its cause); any other failure stays as it is.
core::Error namedRequestFailure(const core::Error& err);

// Reads lines until the handler returns true (the stream has ended), the input ends, the idle
// limit passes without a line (0 or less: 8 s), or the context ends.
using SSELineHandler = std::function<bool(const std::string& line)>;
core::Status readSSELinesWithIdleTimeout(const core::ContextPtr& ctx, net::StreamResponse& lines,
                                         std::chrono::milliseconds idleLimit, const SSELineHandler& handler);

}  // namespace orvanta::translate
