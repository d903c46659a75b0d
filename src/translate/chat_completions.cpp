/*
 * Sends a text to a streaming chat-completions service and assembles the translation from the
 * event lines that come back. TranslateStream normalises the language names, builds the prompts,
 * runs the attempts, cleans the answer and stores it in the history that the next prompt of the
 * same pair quotes. Each attempt goes through doTranslateStreamRequest, which hands
 * readSSELinesWithIdleTimeout a handler that gathers the pieces of text. The history and the
 * previous translations are shared between calls and touched only under m_contextMu, which is not
 * held while a request runs.
 */
#include "translate/chat_completions.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/clock_waits.hpp"
#include "core/log.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/strings.hpp"
#include "net/http_client.hpp"
#include "textfix/language.hpp"
#include "textfix/mojibake.hpp"

namespace orvanta::translate {
namespace {

constexpr std::size_t kMaxHistory = 5;
constexpr std::size_t kMaxErrorBody = 2048;
constexpr std::size_t kMaxLineBytes = 1048576;
constexpr std::chrono::milliseconds kDefaultIdleLimit{8000};
// After a failed attempt of a plain call the next one waits this long times the attempt's number:
// a busy service gets more room with every retry.
constexpr std::chrono::milliseconds kRetryPauseStep{180};

std::string cleanText(std::string_view s) { return std::string(core::trim(textfix::dropInvalidUTF8(s))); }

// The failures below reach the operator's status line, which keeps a failure reason whole only up
// to 40 bytes (a longer one is cut mid-word): they are said in Chinese, short, with what the
// operator can act on, while the log keeps the client's own text.
constexpr std::size_t kStatusReasonBytes = 40;
constexpr std::string_view kRedirectRefused = "拒绝重定向至 ";
constexpr std::string_view kRedirectRefusedNoHost = "服务的重定向已拒绝";

// "拒绝重定向至 evil.example": a host too long for the line keeps its last labels after "…".
std::string redirectRefusedText(const std::string& host) {
    if (host.empty()) return std::string(kRedirectRefusedNoHost);
    // The prefix is 19 bytes in UTF-8, six characters of three bytes and a space, which leaves 21
    // for the host.
    const std::size_t room = kStatusReasonBytes - kRedirectRefused.size();
    if (host.size() <= room) return std::string(kRedirectRefused) + host;
    constexpr std::string_view kEllipsis = "…";
    std::string_view tail(host);
    // Leading labels go until the tail and the three-byte ellipsis fit into those 21 bytes.
    // "login.accounts.example.com" (26 bytes) first becomes "accounts.example.com", still too long
    // at 20 + 3, and then "example.com".
    while (tail.size() + kEllipsis.size() > room) {
        auto dot = tail.find('.');
        if (dot == std::string_view::npos) {
            // A single label that is still too long keeps its last 18 bytes. The loop condition
            // guarantees the tail is longer than that, so the subtraction cannot wrap.
            tail = tail.substr(tail.size() - (room - kEllipsis.size()));
            break;
        }
        tail = tail.substr(dot + 1);
    }
    return std::string(kRedirectRefused) + std::string(kEllipsis) + std::string(tail);
}

// Removes invalid UTF-8 and every U+FFFD, then trims.
std::string cleanOutput(std::string_view s) {
    // U+FFFD is itself valid UTF-8 (EF BF BD), so dropping invalid sequences alone would leave it
    // in.
    return std::string(core::trim(core::replaceAll(textfix::dropInvalidUTF8(s), "\xEF\xBF\xBD", "")));
}

}  // namespace

std::string contextPairKey(std::string_view source, std::string_view target) {
    // Callers pass raw language arguments or names that are already normalised. A normalised name
    // must therefore map to itself, or SetPreviousTranslationByLang and buildUserPrompt would use
    // different keys for one pair.
    std::string s = textfix::normalizeChatCompletionsLanguage(source);
    std::string t = textfix::normalizeChatCompletionsLanguage(target);
    if (s.empty() || t.empty()) return "__legacy__";
    return s + "->" + t;
}

bool hasRetryableErrorMarker(std::string_view lowerErrText) {
    // The "status=" markers match the text doTranslateStreamRequest builds, such as "chat
    // completions status=503: ...". Whatever follows the number is searched too, so a word in the
    // server's reply can also make a failure retryable.
    for (std::string_view marker : {"status=429", "status=500", "status=502", "status=503", "status=504",
                                    "connection reset", "connection refused", "server closed", "unexpected eof",
                                    "temporary", "timeout"}) {
        if (lowerErrText.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

core::Error namedRequestFailure(const core::Error& err) {
    if (auto host = net::refusedRedirectHost(err)) return core::Error::wrapText(redirectRefusedText(*host), err);
    return err;
}

bool isRetryableTranslateErr(const core::Error& err) {
    if (err.text().empty() && err.kind() == core::errc::none) return false;
    // Decided by kind before the text is searched, because the message of an expired deadline
    // could contain "timeout" and pass as retryable.
    if (err.is(core::errc::cancelled) || err.is(core::errc::deadline_exceeded)) return false;
    return hasRetryableErrorMarker(core::toLower(core::trim(err.text())));
}

core::Status readSSELinesWithIdleTimeout(const core::ContextPtr& ctx, net::StreamResponse& lines,
                                         std::chrono::milliseconds idleLimit, const SSELineHandler& handler) {
    if (idleLimit.count() <= 0) idleLimit = kDefaultIdleLimit;
    for (;;) {
        // Checked before every read, so a cancelled call stops even while lines keep arriving.
        if (auto err = ctx->err()) return core::fail(*err);
        // Each line restarts the idle limit; the transfer is aborted when the caller drops the
        // response after a failure or the end marker.
        auto line = lines.readLine(kMaxLineBytes, idleLimit);
        if (!line) {
            // A read can fail because the context ended; the context's own error then takes
            // precedence, so the caller sees the cancellation or the deadline.
            if (auto err = ctx->err()) return core::fail(*err);
            return std::unexpected(line.error());
        }
        // The end of input counts as success even if the handler never saw an end marker; the
        // caller keeps what it has gathered.
        if (!*line) return {};
        if (handler(**line)) return {};
    }
}

ChatCompletionsTranslator::ChatCompletionsTranslator(std::string_view apiKey, std::string_view endpoint,
                                                     std::string_view model, std::int64_t timeoutMS,
                                                     ClientOptions options)
    : m_apiKey(core::trim(apiKey)),
      m_endpoint(core::trim(endpoint)),
      m_model(core::trim(model)),
      m_timeoutMS(timeoutMS < 1 ? kDefaultTimeoutMS : timeoutMS),
      m_options(options) {
    // The defaults are applied after trimming, so a value made only of spaces takes them too.
    if (m_endpoint.empty()) m_endpoint = kDefaultOpenAIEndpoint;
    if (m_model.empty()) m_model = kDefaultChatModel;
    // Only the pointer is kept: a clock passed in by the caller must outlive the translator.
    if (m_options.clock == nullptr) m_options.clock = &core::systemClock();
    net::ClientOptions http;
    http.timeout = std::chrono::milliseconds(m_timeoutMS);
    m_client = std::make_unique<net::HttpClient>(http);
}

// Defined here because the header only forward-declares net::HttpClient, and unique_ptr needs the
// complete type to delete it.
ChatCompletionsTranslator::~ChatCompletionsTranslator() = default;

std::shared_ptr<ChatCompletionsTranslator> NewChatCompletionsTranslator(std::string_view apiKey,
                                                                        std::string_view endpoint,
                                                                        std::string_view model, std::int64_t timeoutMS,
                                                                        ClientOptions options) {
    return std::make_shared<ChatCompletionsTranslator>(apiKey, endpoint, model, timeoutMS, options);
}

std::string ChatCompletionsTranslator::Name() const { return "chat-completions-" + m_model; }

core::Result<std::string> ChatCompletionsTranslator::Translate(const core::ContextPtr& ctx, std::string_view source,
                                                               std::string_view target, std::string_view text) {
    // The empty callback makes this a plain call, which gets up to three attempts instead of one.
    return TranslateStream(ctx, source, target, text, nullptr);
}

std::string ChatCompletionsTranslator::buildUserPrompt(std::string_view sourceName, std::string_view targetName,
                                                       std::string_view text) const {
    std::string cleaned = cleanText(text);
    std::string key = contextPairKey(sourceName, targetName);
    std::vector<contextSnapshot> history;
    contextSnapshot prev;
    {
        // Both entries are copied under the lock and formatted after it is released, so a long
        // prompt does not hold up a thread that stores a translation.
        std::lock_guard lock(m_contextMu);
        if (auto it = m_historyByPair.find(key); it != m_historyByPair.end()) history = it->second;
        if (auto it = m_prevByPair.find(key); it != m_prevByPair.end()) prev = it->second;
    }
    std::string prompt;
    bool wroteBlock = false;
    if (!history.empty()) {
        prompt += "【近期对话上下文】\n";
        for (const auto& entry : history) {
            // updateHistory insists only on a translation, so an entry may have no source text.
            if (entry.sourceText.empty()) prompt += fmt::format("译：{}\n", entry.translatedText);
            else prompt += fmt::format("原：{}\n译：{}\n", entry.sourceText, entry.translatedText);
        }
        prompt += "\n";
        wroteBlock = true;
    }
    // A pair without a stored entry leaves prev empty and is skipped. So is an entry for the very
    // text now being translated, which keeps its earlier translation out of this block.
    if (!prev.sourceText.empty() && !prev.translatedText.empty() && prev.sourceText != cleaned) {
        prompt += fmt::format("【上次识别纠错参考】\n原：{}\n译：{}\n\n", prev.sourceText, prev.translatedText);
        wroteBlock = true;
    }
    // The warning and the heading divide the context from the text to translate. Without context
    // the prompt is the cleaned text alone.
    if (wroteBlock) {
        prompt += "以上历史内容仅供参考术语和语气风格，禁止在输出中重复、翻译或提及。\n\n";
        prompt += "待翻译文本：\n";
    }
    prompt += cleaned;
    return prompt;
}

std::string ChatCompletionsTranslator::buildRequestBody(std::string_view systemPrompt,
                                                        std::string_view userPrompt) const {
    nlohmann::json body = nlohmann::json::object();  // std::map keys: written in sorted order
    std::string lowerModel = core::toLower(core::trim(m_model));
    // "Qwen3.5-Flash" matches after lower-casing, "qwen3-flash" does not because the dot is
    // missing. For other models the field is left out altogether.
    if (lowerModel.starts_with("qwen3.") && lowerModel.find("flash") != std::string::npos) {
        body["enable_thinking"] = false;
    }
    // nlohmann::json turns a braced list of pairs that start with strings into an object, so each
    // message becomes {"content": ..., "role": ...}.
    body["messages"] = nlohmann::json::array({
        {{"content", std::string(systemPrompt)}, {"role", "system"}},
        {{"content", std::string(userPrompt)}, {"role", "user"}},
    });
    body["model"] = m_model;
    body["stream"] = true;
    body["temperature"] = 0.1;
    // The default error handler throws on invalid UTF-8. This one writes U+FFFD instead, which
    // matters because the model name and the prompts are not checked here.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

core::Result<std::string> ChatCompletionsTranslator::TranslateStream(const core::ContextPtr& ctx,
                                                                     std::string_view source, std::string_view target,
                                                                     std::string_view text,
                                                                     const DeltaCallback& onDelta) {
    std::string trimmed(core::trim(text));
    if (trimmed.empty()) return std::string();
    std::string sourceName = textfix::normalizeChatCompletionsLanguage(source);
    std::string targetName = textfix::normalizeChatCompletionsLanguage(target);
    if (sourceName.empty() || targetName.empty()) {
        return core::fail(fmt::format("unsupported language pair: {} -> {}", core::quote(source), core::quote(target)));
    }
    // Compared after normalisation, so two spellings of one language also return the text without
    // a request or a history entry.
    if (sourceName == targetName) return trimmed;

    // Built once before the loop: every attempt sends the same context, even if another thread
    // adds to the history meanwhile.
    std::string body = buildRequestBody(buildSystemPrompt(sourceName, targetName),
                                        buildUserPrompt(sourceName, targetName, trimmed));
    // Text already handed to onDelta cannot be taken back, and a second attempt would start again
    // from an empty answer, so a call with a callback gets one attempt.
    const int maxAttempts = onDelta ? 1 : 3;
    std::string accumulated;
    for (int attempt = 1;; ++attempt) {
        // Each attempt gets the full time-out, within the caller's context. Three attempts with
        // their pauses of 180 and 360 ms can therefore last longer than m_timeoutMS in total.
        auto [attemptCtx, release] = core::withTimeout(ctx, std::chrono::milliseconds(m_timeoutMS));
        auto result = doTranslateStreamRequest(attemptCtx, body, onDelta);
        // Called before the result is examined, so every way out of the loop has passed it.
        release();
        if (result) {
            accumulated = std::move(*result);
            break;
        }
        if (ctx->done()) return std::unexpected(result.error());
        if (!isRetryableTranslateErr(result.error()) || attempt >= maxAttempts) return std::unexpected(result.error());
        if (auto st = core::pauseFor(*m_options.clock, ctx, kRetryPauseStep * attempt); !st) {
            return std::unexpected(st.error());
        }
    }
    // Only the final text is cleaned; the callback has seen the answer as it came in. If nothing
    // is left, the call fails without another attempt and the history stays as it was.
    std::string out = cleanOutput(accumulated);
    if (out.empty()) return core::fail("stream translation empty output");
    updateHistory(contextPairKey(sourceName, targetName), trimmed, out);
    return out;
}

core::Result<std::string> ChatCompletionsTranslator::doTranslateStreamRequest(const core::ContextPtr& ctx,
                                                                              const std::string& body,
                                                                              const DeltaCallback& onDelta) {
    net::Request req;
    req.method = "POST";
    req.url = m_endpoint;
    req.headers = {{"Authorization", "Bearer " + m_apiKey}, {"Content-Type", "application/json"}};
    req.body = body;
    auto resp = m_client->stream(ctx, req);
    if (!resp) {
        core::logf("[chat-completions] request error: {}", resp.error().text());
        // The HTTP client has logged the refusal's cause; the operator reads where it pointed.
        return std::unexpected(namedRequestFailure(resp.error()));
    }
    net::StreamResponse& stream = **resp;
    int status = stream.status();
    if (status < 200 || status > 299) {
        auto head = stream.readUpTo(kMaxErrorBody);
        std::string reason = head ? std::string(core::trim(*head)) : std::string();
        // An empty or unreadable error body falls back to the status line, so the message still
        // gives a reason.
        if (reason.empty()) reason = stream.statusLine();
        return core::fail(fmt::format("chat completions status={}: {}", status, reason));
    }
    // An answer is a translation of what the request carries: a few times its size at most. A
    // server that streams on and on is cut off at that, not only at the deadline.
    const std::size_t limit = std::max(kAnswerSizeFactor * body.size(), kMinAnswerLimit);
    // Tells a cut-off answer from a finished one: the handler returns true for both, and the
    // reader then reports success for both.
    bool tooLong = false;
    std::string accumulated;
    auto st = readSSELinesWithIdleTimeout(ctx, stream, m_options.idleLimit, [&](const std::string& line) {
        // Blank separator lines and other event fields are passed over. The prefix, with its
        // space, is the six bytes removed next.
        if (line.size() < 6 || !line.starts_with("data: ")) return false;
        std::string_view rest = std::string_view(line).substr(6);
        if (rest == "[DONE]") return true;
        auto doc = core::parseJSONObject(rest);
        // A chunk that cannot be parsed, or that lacks the expected members, is skipped and does
        // not end the stream.
        if (!doc) return false;
        const nlohmann::json* choices = core::findMember(*doc, "choices", core::KeyMatch::Exact);
        if (choices == nullptr || !choices->is_array() || choices->empty()) return false;
        const nlohmann::json* delta = core::findMember((*choices)[0], "delta", core::KeyMatch::Exact);
        if (delta == nullptr) return false;
        std::string piece;
        if (!core::JSONFields(*delta, core::KeyMatch::Exact).read("content", piece) || piece.empty()) return false;
        // Tested before appending, so the answer never exceeds the limit and the piece that would
        // cross it is not shown. A body of 10,000 bytes allows 40,000: with 39,990 gathered, a
        // piece of 20 ends the stream. A body of 3,000 gets the floor of 16,384, not 12,000.
        if (accumulated.size() + piece.size() > limit) {
            tooLong = true;
            return true;
        }
        accumulated += piece;
        // The callback receives the whole text so far, not the new piece: "Good" and " day" arrive
        // as "Good" and "Good day".
        if (onDelta) onDelta(accumulated);
        return false;
    });
    if (!st) {
        core::logf("[chat-completions] stream read error: {}", st.error().text());
        // The line limit is recognised by how the reader's error text begins, so that wording must
        // stay in step with this test. The shift turns 1048576 bytes into 1 MiB.
        if (st.error().text().starts_with("line too long"))
            return core::fail(core::Error::wrapText(fmt::format("译文过长：单行超过 {} MiB", kMaxLineBytes >> 20), st.error()));
        return std::unexpected(st.error());
    }
    if (tooLong) {
        core::logf("[chat-completions] stream read error: answer too long: more than {} bytes for a request of {} bytes",
                   limit, body.size());
        return core::fail(fmt::format("译文过长：超过 {} 字节", limit));
    }
    return accumulated;
}

void ChatCompletionsTranslator::updateHistory(const std::string& pairKey, std::string_view sourceText,
                                              std::string_view translatedText) {
    std::string translated = cleanText(translatedText);
    std::string src = cleanText(sourceText);
    // Returns before the map is touched, so an empty translation does not even create a list for
    // the pair.
    if (translated.empty()) return;
    std::lock_guard lock(m_contextMu);
    auto& list = m_historyByPair[pairKey];
    // The newest entry goes last, and the loop below removes from the front: a sixth entry pushes
    // out the first.
    list.push_back({std::move(src), std::move(translated)});
    while (list.size() > kMaxHistory) list.erase(list.begin());
}

void ChatCompletionsTranslator::SetPreviousTranslationByLang(std::string_view source, std::string_view target,
                                                             std::string_view sourceText,
                                                             std::string_view translatedText) {
    std::string src = cleanText(sourceText);
    std::string translated = cleanText(translatedText);
    // Stricter than updateHistory: both sides must survive cleaning, otherwise the entry stored
    // earlier remains.
    if (src.empty() || translated.empty()) return;
    std::string key = contextPairKey(source, target);
    std::lock_guard lock(m_contextMu);
    // One entry per pair, replaced each time and kept until the next call for that pair.
    m_prevByPair[key] = {std::move(src), std::move(translated)};
}

void ChatCompletionsTranslator::SetPreviousTranslation(std::string_view sourceText, std::string_view translatedText) {
    SetPreviousTranslationByLang("", "", sourceText, translatedText);
}

}  // namespace orvanta::translate
