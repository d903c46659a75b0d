/*
 * Runs streaming speech recognition sessions against the DashScope inference service. Start
 * launches a background task that dials, sends run-task and reads events into the returned output,
 * while Feed pushes audio through the same connection from the caller's thread. A generation
 * number, raised by each Start, decides which session owns the shared running flag and connection,
 * so a session that ends late leaves its successor's state alone. A session works on a copy of the
 * settings taken when it begins, so what the setters, hotwords and noted sentences change reaches
 * the next session. Stop or the end of the context sends finish-task, and reading goes on for the
 * last results.
 */
#include "asr/dashscope_inference_engine.hpp"

#include "asr/keep_alive.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "asr/credentials.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"
#include "core/utf8.hpp"
#include "dashscope/region.hpp"
#include "net/websocket_client.hpp"

namespace orvanta::asr {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr int kHotwordWeight = 3;
// Counted in runes, not bytes, and applied twice in contextInput: once to the hotword text, once
// to the recent sentences together. The label in front of the hotwords is not counted.
constexpr std::size_t kContextRuneBudget = 400;

bool blank(std::string_view s) { return core::trim(s).empty(); }

// Runs fn on each way out of a scope, early returns and exceptions included. Several guards in one
// scope run in reverse order of declaration, which runSession relies on. The destructor is
// noexcept, so an exception that leaves fn ends the process.
template <class F>
struct ScopeExit {
    F fn;
    ~ScopeExit() { fn(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

std::string newUUID() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        for (auto& c : b) c = static_cast<unsigned char>(std::rand());
    }
    // Marks the id as a version 4 UUID: the high four bits become 4 and the low four stay random,
    // so 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // Sets the variant bits: the top two become 10 and the other six stay, so 0xFF becomes 0xBF
    // and the fourth group begins with 8, 9, a or b.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                       b[15]);
}

// The run-task and finish-task requests of a session must carry the same task id, which is how the
// finish names the task it ends.
ojson header(std::string_view action, std::string_view taskID) {
    ojson h;
    h["action"] = action;
    h["task_id"] = taskID;
    h["streaming"] = "duplex";
    return h;
}

std::string finishRequest(std::string_view taskID) {
    ojson req;
    req["header"] = header("finish-task", taskID);
    // An explicit empty object: a default-constructed value would be written as null.
    req["payload"]["input"] = ojson::object();
    return req.dump();
}

// Trims each item and drops the blank ones. Order and duplicates are kept.
std::vector<std::string> cleaned(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& s : items) {
        std::string t(core::trim(s));
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

ojson contextMessage(const std::string& text) {
    ojson part;
    part["type"] = "input_text";
    part["text"] = text;
    ojson msg;
    msg["role"] = "user";
    msg["content"] = ojson::array({part});
    return msg;
}

// Builds the task's input from at most five messages: one for the hotwords, when there are any,
// then the latest sentences. With nothing to say it gives an empty object without a context key.
ojson contextInput(const std::vector<std::string>& hotwordTexts, const std::vector<std::string>& recentIn) {
    auto hot = cleaned(hotwordTexts);
    auto recent = cleaned(recentIn);
    ojson messages = ojson::array();
    std::size_t limit = 5;
    std::string joined(core::trim(core::join(hot, "、")));
    if (!joined.empty()) {
        messages.push_back(contextMessage("热词/专有名词参考：" + std::string(core::utf8::firstRunes(joined, kContextRuneBudget))));
        // The hotword message takes one of the five places.
        limit = 4;
    }
    std::size_t take = std::min(limit, recent.size());
    std::size_t first = recent.size() - take;  // oldest candidate
    std::size_t sum = 0;
    std::size_t keepFrom = recent.size();
    // Walks from the newest sentence back, so the budget drops the oldest first. With 150, 200 and
    // 180 runes, oldest to newest, the sum goes 180, 380, 530: the last two are kept. The first
    // sentence that does not fit ends the walk, so a newest sentence of over 400 runes leaves
    // none.
    for (std::size_t i = recent.size(); i > first; --i) {
        sum += core::utf8::runeCount(recent[i - 1]);
        if (sum > kContextRuneBudget) break;
        keepFrom = i - 1;
    }
    // Forward again, so the service reads the kept sentences in the order they were spoken.
    for (std::size_t i = keepFrom; i < recent.size(); ++i) messages.push_back(contextMessage(recent[i]));
    ojson input = ojson::object();
    if (!messages.empty()) input["context"] = messages;
    return input;
}

ojson parameters(const DashScopeInferenceConfig& cfg, std::string_view lang) {
    ojson p;
    p["format"] = cfg.Format;
    p["sample_rate"] = cfg.SampleRate;
    // Asked for in every session, because runSession passes the heartbeats to the keep-alive,
    // which judges the connection by them.
    p["heartbeat"] = true;
    // The silence length and the multi-threshold mode are sent only while semantic punctuation is
    // off; their stored values stay in the settings for when it is switched off again.
    if (cfg.SemanticPunctuation) {
        p["semantic_punctuation_enabled"] = true;
    } else {
        if (cfg.MultiThresholdMode) p["multi_threshold_mode_enabled"] = true;
        // Zero or less leaves the key out. Other values are brought into range: 100 is sent as
        // 200, and 9000 as 6000.
        if (cfg.MaxSentenceSilenceMS > 0)
            p["max_sentence_silence"] = std::clamp(cfg.MaxSentenceSilenceMS, kMinSentenceSilenceMs, kMaxSentenceSilenceMs);
    }
    // An unset threshold sends no key, whereas 0.0 is a real value and is sent. A value of 1.7
    // goes out as 1.0.
    if (cfg.SpeechNoiseThreshold)
        core::setJSONNumber(p, "speech_noise_threshold", std::clamp(*cfg.SpeechNoiseThreshold, -1.0, 1.0));
    std::string code = inferenceLanguageCode(lang);
    // A label without a code sends no hint at all, rather than an empty one.
    if (!code.empty()) p["language_hints"] = ojson::array({code});
    if (!cfg.Vocabulary.empty()) {
        ojson vocab = ojson::object();
        for (const auto& [word, weight] : cfg.Vocabulary) vocab[word] = weight;
        p["vocabulary"] = vocab;
    }
    return p;
}

struct InferenceEvent {
    std::string event, taskID, errorCode, errorMessage;
    bool hasSentence = false;
    std::string text;
    bool heartbeat = false;
    bool sentenceEnd = false;
    std::int64_t sentenceID = 0;
};

// Absent keys and sections leave the defaults, so a frame without a header yields an event with an
// empty name, which runSession passes over. Text that is not a JSON object yields nothing.
std::optional<InferenceEvent> decodeEvent(const std::string& text) {
    auto parsed = core::parseJSONObject(text);
    if (!parsed) return std::nullopt;
    const json& doc = *parsed;
    InferenceEvent ev;
    try {
        if (auto h = doc.find("header"); h != doc.end() && h->is_object()) {
            ev.event = h->value("event", "");
            ev.taskID = h->value("task_id", "");
            ev.errorCode = h->value("error_code", "");
            ev.errorMessage = h->value("error_message", "");
        }
        auto payload = doc.find("payload");
        if (payload != doc.end() && payload->is_object()) {
            auto output = payload->find("output");
            if (output != payload->end() && output->is_object()) {
                auto s = output->find("sentence");
                if (s != output->end() && s->is_object()) {
                    ev.hasSentence = true;
                    ev.text = s->value("text", "");
                    ev.heartbeat = s->value("heartbeat", false);
                    ev.sentenceEnd = s->value("sentence_end", false);
                    ev.sentenceID = s->value("sentence_id", std::int64_t{0});
                }
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;  // a value of the wrong type: the frame is not an event
    }
    return ev;
}

bool isContextError(const core::Error& e) { return e.is(core::errc::cancelled) || e.is(core::errc::deadline_exceeded); }

}  // namespace

std::string inferenceLanguageCode(std::string_view label) {
    // The transparent comparator allows a lookup by string_view without building a string. Labels
    // must match exactly after trimming, and 中文 and 粤语 share the code zh.
    static const std::map<std::string, std::string, std::less<>> codes{
        {"中文", "zh"}, {"粤语", "zh"}, {"英语", "en"}, {"德语", "de"}, {"阿拉伯语", "ar"},
        {"日语", "ja"}, {"韩语", "ko"}, {"俄语", "ru"}, {"法语", "fr"}, {"泰语", "th"},
        {"越南语", "vi"}, {"印尼语", "id"}, {"马来语", "ms"}};
    auto it = codes.find(core::trim(label));
    return it == codes.end() ? std::string() : it->second;
}

// Uses the same builder as the request in runSession, so the text shows what a session with these
// settings sends.
std::string buildInferenceParameters(const DashScopeInferenceConfig& cfg, std::string_view sourceLang) {
    return parameters(cfg, sourceLang).dump();
}

std::string buildContextInput(const std::vector<std::string>& hotwordTexts, const std::vector<std::string>& recent) {
    return contextInput(hotwordTexts, recent).dump();
}

DashScopeInferenceEngine::DashScopeInferenceEngine(DashScopeInferenceConfig cfg, InferenceEngineTimings timings,
                                                   core::Clock& clock)
    : m_timings(timings), m_clock(clock), m_cfg(ApplyInferenceDefaults(std::move(cfg))) {}

// Takes the connection out under the lock but aborts it outside, then gives the session tasks up
// to five seconds to end, since they hold a plain pointer to this engine.
DashScopeInferenceEngine::~DashScopeInferenceEngine() {
    std::shared_ptr<net::WebSocketConn> conn;
    {
        std::lock_guard lock(m_mu);
        conn = std::move(m_conn);
    }
    if (conn) conn->abort();
    // Session tasks touch the engine until they end.
    if (!m_tasks.waitIdle(std::chrono::seconds(5))) core::logf("[ds-inference] session_task_still_running_at_destroy");
}

// Returns before anything is connected. A failure to connect therefore reaches the caller through
// the output's errors, not through this call.
std::shared_ptr<RecognitionOutput> DashScopeInferenceEngine::Start(const core::ContextPtr& ctx, std::string sourceLang) {
    auto out = std::make_shared<RecognitionOutput>(kSessionResultCapacity, kSessionErrorCapacity);
    std::uint64_t gen = 0;
    {
        std::lock_guard lock(m_mu);
        // From here on an older session no longer matches m_gen and may not change the shared
        // state. The first session gets 1, which leaves 0 free to mean none.
        gen = ++m_gen;
    }
    // The token is taken on the caller's thread, before the task runs, so the destructor's wait
    // counts a session that has not begun yet.
    core::safeGo("ds_inference_ws_session",
                 [this, token = std::make_shared<core::TaskGroup::Token>(m_tasks.enter()), ctx, gen,
                  lang = std::move(sourceLang), out] { runTask(ctx, gen, lang, out); });
    return out;
}

// The outermost frame of a session: an error from runSession goes to the output, an exception is
// only logged, and in both cases the output is closed so that its reader is released.
void DashScopeInferenceEngine::runTask(const core::ContextPtr& ctx, std::uint64_t gen, std::string lang,
                                       std::shared_ptr<RecognitionOutput> out) {
    try {
        auto result = runSession(ctx, gen, lang, out);
        if (!result) out->offerError(result.error());
    } catch (...) {
        core::logf("[ds-inference] panic recovered={}\n{}", core::currentExceptionText(), core::stackTrace());
    }
    {
        // The session counts as over before its output closes, so a reader of the closed output
        // never sees a running engine.
        std::lock_guard lock(m_mu);
        // If session 2 was started while session 1 was ending, m_gen is 2 here and session 1 must
        // leave the flag and the connection as they are.
        if (m_gen == gen) {
            m_running = false;
            m_conn.reset();
        }
    }
    out->close();
}

// The outcome of the write is dropped, since the callers are ending the session anyway. Call it
// without m_mu held: the write may take up to writeTimeout.
void DashScopeInferenceEngine::writeFinish(const std::shared_ptr<net::WebSocketConn>& conn, const std::string& taskID) {
    (void)conn->writeText(finishRequest(taskID), m_timings.writeTimeout);
}

void DashScopeInferenceEngine::finishAfterContext(std::shared_ptr<net::WebSocketConn> conn, std::string taskID,
                                                  std::uint64_t gen) {
    {
        std::lock_guard lock(m_mu);
        // Counted before the task is launched, so that awaitFinishes also waits for a finish whose
        // task has not run yet.
        ++m_finishesOwed;
    }
    // Not on the thread that ended the context, which may be the UI's: the write may wait.
    core::safeGo("ds_inference_finish", [this, token = std::make_shared<core::TaskGroup::Token>(m_tasks.enter()),
                                         conn = std::move(conn), taskID = std::move(taskID), gen] {
        bool stopped = false;
        {
            std::lock_guard lock(m_mu);
            // A stop has asked already; either way no more audio goes to this task.
            stopped = m_stoppedGen == gen;
            // Makes Feed refuse audio, but only while this is still the current session; a newer
            // one has its own use of the flag.
            if (m_gen == gen) m_running = false;
        }
        if (!stopped) writeFinish(conn, taskID);
        // Bounds the read loop in runSession, which is still waiting for results: once the
        // deadline passes, the read fails and the loop sees the ended context and returns without
        // an error.
        conn->setReadDeadline(std::chrono::steady_clock::now() + m_timings.afterStopRead);
        {
            std::lock_guard lock(m_mu);
            // Only after the write has been tried and the deadline set, because the process may go
            // on exiting as soon as the count reaches zero.
            --m_finishesOwed;
        }
        m_finishesSent.notify_all();
    });
}

// Called by the exit hook. Returns at once when nothing is owed, and gives up after finishAtExit
// so that a stuck write cannot hold up the exit for longer.
void DashScopeInferenceEngine::awaitFinishes() {
    std::unique_lock lock(m_mu);
    if (!m_finishesSent.wait_for(lock, m_timings.finishAtExit, [this] { return m_finishesOwed == 0; }))
        core::logf("[ds-inference] finish_not_sent_at_exit sessions={}", m_finishesOwed);
}

// Returns success for the quiet endings: the context ended, a newer session took over, or the
// service finished the task. Other endings return an error, which runTask hands to the output.
core::Status DashScopeInferenceEngine::runSession(const core::ContextPtr& ctx, std::uint64_t gen, const std::string& lang,
                                                  const std::shared_ptr<RecognitionOutput>& out) {
    // A copy, so the session needs no lock to read its settings and sees one consistent set
    // throughout.
    DashScopeInferenceConfig cfg = config();
    std::string workspace(core::trim(cfg.WorkspaceID));
    // A malformed label is replaced by the region's built-in workspace. An empty one stays empty,
    // and then no workspace header is sent.
    if (!workspace.empty() && !dashscope::isWorkspaceLabel(workspace)) {
        core::logf("[ds-inference] workspace_rejected workspace={}", core::quote(workspace));
        workspace = dashscope::builtInWorkspaceID(cfg.Region);
    }
    net::WsDialOptions opts;
    opts.handshakeTimeout = m_timings.handshake;
    opts.liveness = m_timings.liveness;
    opts.headers.emplace_back("Authorization", "Bearer " + std::string(core::trim(cfg.APIKey)));
    if (!workspace.empty()) opts.headers.emplace_back("X-DashScope-WorkSpace", workspace);
    core::logf("[ds-inference] connect_start url={} model={}", core::quote(cfg.BaseURL), core::quote(cfg.Model));

    auto dialed = net::WebSocketConn::dial(ctx, cfg.BaseURL, opts);
    if (!dialed) {
        const auto& fail = dialed.error();
        std::string body = abbreviateLogText(core::trim(fail.body), kShownAnswerRunes);
        core::logf("[ds-inference] connect_failed status={} err={} body={}", fail.status, fail.error.text(),
                   core::quote(body));
        // Wraps ErrAuthFailed so that callers can tell a refused key from a connection failure,
        // which may be worth retrying.
        if (fail.status == 401 || fail.status == 403)
            return core::fail(core::Error::wrapText(fmt::format("{}: HTTP {}，区域={}，模型={}（服务端返回：{}）",
                                                                ErrAuthFailed().text(), fail.status, cfg.Region,
                                                                cfg.Model, body),
                                                    ErrAuthFailed()));
        // Both conditions are needed: a timeout while the context is still live is a real
        // connection failure and is reported below.
        if (isContextError(fail.error) && ctx->done()) return {};
        return core::fail(core::Error::wrapText(
            fmt::format("dashscope inference 连接失败 (HTTP {}): {}", fail.status, fail.error.text()), fail.error));
    }
    std::shared_ptr<net::WebSocketConn> conn = *dialed;
    // Covers each return from here on. The shared pointer is cleared only if it still holds this
    // session's connection; the abort happens regardless.
    ScopeExit closer{[&] {
        {
            std::lock_guard lock(m_mu);
            if (m_gen == gen && m_conn == conn) {
                m_conn.reset();
            }
        }
        conn->abort();
    }};

    std::string taskID = newUUID();
    ojson params = parameters(cfg, lang);
    ojson req;
    req["header"] = header("run-task", taskID);
    req["payload"]["task_group"] = "audio";
    req["payload"]["task"] = "asr";
    req["payload"]["function"] = "recognition";
    req["payload"]["model"] = cfg.Model;
    req["payload"]["parameters"] = params;
    req["payload"]["input"] = contextInput(cfg.HotwordContextTexts, cfg.ContextTexts);
    core::logf("[ds-inference] run_task_params source_lang={} language_hints={} params={}", core::quote(lang),
               params.contains("language_hints") ? params["language_hints"].dump() : std::string("[]"), params.dump());
    if (auto st = conn->writeText(req.dump(), m_timings.writeTimeout); !st)
        return core::fail(core::Error::wrap("发送 run-task 失败", st.error()));
    auto keepAlive = std::make_shared<ConnectionKeepAlive>(conn, ctx, m_timings.keepAlive, m_clock, "ds-inference");
    {
        std::lock_guard lock(m_mu);
        // A newer Start may have come while this session was dialling. It then leaves without
        // publishing its connection, and closer aborts it.
        if (m_gen != gen) return {};
        m_conn = conn;
        m_taskID = taskID;
        m_running = true;
    }
    // Declared after closer, so it runs before it: the finish request needs a connection that is
    // still open.
    ScopeExit finisher{[&] { writeFinish(conn, taskID); }};

    // However the context ends (a stop, a restart, the console's close), the service hears that
    // the task is over before the connection ends, and the reading goes on briefly for its last
    // results.
    std::uint64_t hook = ctx->onCancel([this, conn, taskID, gen] { finishAfterContext(conn, taskID, gen); });
    // Declared last, so it runs first: the hook is removed before the finish is written and the
    // connection aborted.
    ScopeExit unhook{[&] { ctx->removeHook(hook); }};

    for (;;) {
        auto msg = conn->read();
        if (!msg) {
            // After the context has ended, a failing read is the expected way out, usually by the
            // deadline set in finishAfterContext.
            if (ctx->done()) return {};
            // The keep-alive that ended the connection knows why better than the read it broke.
            core::Error cause = keepAlive->failure().value_or(msg.error());
            core::logf("[ds-inference] read_error err={}", cause.text());
            return core::fail(core::Error::wrap("读取识别结果失败", cause));
        }
        // Any frame counts as a sign of life, even one that decodeEvent then rejects.
        keepAlive->noteRead();
        auto ev = decodeEvent(msg->data);
        if (!ev) continue;
        if (ev->event == "task-started") {
            core::logf("[ds-inference] task_started task_id={} model={}", taskID, cfg.Model);
        } else if (ev->event == "result-generated") {
            // A heartbeat comes as a result with a sentence. It is noted for the keep-alive and
            // must not reach the output as recognised text.
            if (ev->hasSentence && ev->heartbeat) keepAlive->noteHeartbeat();
            if (!ev->hasSentence || ev->heartbeat) continue;
            std::string text(core::trim(ev->text));
            if (text.empty()) continue;
            QwenRealtimeResult r;
            r.Text = text;
            r.IsFinal = ev->sentenceEnd;
            r.SentenceID = ev->sentenceID;
            // Tries without waiting first, so that interim text never holds up the reading. A
            // final result then waits for room, and failing that the session ends.
            if (!out->tryPutResult(r) && r.IsFinal) {
                // Interim results may be lost to a full queue, final ones never.
                if (!out->putResult(std::move(r), ctx)) return {};
            }
        } else if (ev->event == "task-finished") {
            core::logf("[ds-inference] task_finished task_id={}", taskID);
            return {};
        } else if (ev->event == "task-failed") {
            return core::fail(fmt::format("识别任务失败: {} / {}", ev->errorCode, ev->errorMessage));
        }
    }
}

// Returns false when the audio was not sent: no running session, an empty chunk or a failed write.
// The copied pointer keeps the connection object alive if the session ends during the write.
bool DashScopeInferenceEngine::Feed(std::string_view pcm) {
    std::shared_ptr<net::WebSocketConn> conn;
    {
        std::lock_guard lock(m_mu);
        if (!m_running || !m_conn || pcm.empty()) return false;
        conn = m_conn;
    }
    if (auto st = conn->writeBinary(pcm, m_timings.writeTimeout); !st) {
        core::logf("[ds-inference] send_audio_failed err={}", st.error().text());
        return false;
    }
    return true;
}

void DashScopeInferenceEngine::Stop() {
    std::shared_ptr<net::WebSocketConn> conn;
    std::string taskID;
    {
        std::lock_guard lock(m_mu);
        // The connection stays in place, because the session goes on reading until the service
        // reports the task finished.
        conn = m_conn;
        taskID = m_taskID;
        m_running = false;
        // Lets finishAfterContext see that the finish was already asked for, so it does not ask
        // again.
        if (conn) m_stoppedGen = m_gen;
    }
    if (conn) writeFinish(conn, taskID);
}

bool DashScopeInferenceEngine::finishing() const {
    std::lock_guard lock(m_mu);
    // The test against 0 matters before the first Start, when both numbers are 0. After a stop in
    // session 3 this is true until Start makes the generation 4.
    return m_stoppedGen != 0 && m_stoppedGen == m_gen;
}

void DashScopeInferenceEngine::NoteRecognizedSentence(std::string_view sentenceIn, int maxSentences) {
    std::string sentence(core::trim(sentenceIn));
    if (sentence.empty()) return;
    // A limit outside 1 to 5 counts as 5, the most messages contextInput sends.
    if (maxSentences < 1 || maxSentences > 5) maxSentences = 5;
    std::lock_guard lock(m_mu);
    auto& list = m_cfg.ContextTexts;
    // Only an immediate repeat is dropped; the same sentence may return after another one. With a
    // limit of 3, adding D to A, B, C leaves B, C, D.
    if (!list.empty() && list.back() == sentence) return;
    list.push_back(std::move(sentence));
    while (list.size() > static_cast<std::size_t>(maxSentences)) list.erase(list.begin());
}

// Replaces both uses of the hotwords together: the context text and the weighted vocabulary. An
// empty list clears them. A repeated word stays twice in the text but has one vocabulary entry.
void DashScopeInferenceEngine::UpdateHotwords(const std::vector<std::string>& hotwords) {
    auto words = cleaned(hotwords);
    std::map<std::string, int> vocab;
    for (const auto& w : words) vocab[w] = kHotwordWeight;
    std::lock_guard lock(m_mu);
    m_cfg.HotwordContextTexts = std::move(words);
    m_cfg.Vocabulary = std::move(vocab);
}

core::Status DashScopeInferenceEngine::UpdateCredentials(std::string_view baseURL, std::string_view apiKey,
                                                         std::string_view model, std::string_view region,
                                                         std::string_view workspace) {
    // The workspace is checked before the lock is taken, and the outcome is passed on with the
    // other values.
    auto ws = dashscope::checkWorkspaceID(workspace);
    std::lock_guard lock(m_mu);
    return applyCredentials(m_cfg, baseURL, apiKey, model, region, ws);
}

void DashScopeInferenceEngine::SetSemanticPunctuation(bool on) {
    std::lock_guard lock(m_mu);
    m_cfg.SemanticPunctuation = on;
}
bool DashScopeInferenceEngine::SemanticPunctuationEnabled() const {
    std::lock_guard lock(m_mu);
    return m_cfg.SemanticPunctuation;
}
// Stored as given; parameters brings it into range when a session starts.
void DashScopeInferenceEngine::SetMaxSentenceSilenceMS(int ms) {
    std::lock_guard lock(m_mu);
    m_cfg.MaxSentenceSilenceMS = ms;
}
void DashScopeInferenceEngine::SetMultiThresholdMode(bool on) {
    std::lock_guard lock(m_mu);
    m_cfg.MultiThresholdMode = on;
}
void DashScopeInferenceEngine::SetSpeechNoiseThreshold(std::optional<double> threshold) {
    std::lock_guard lock(m_mu);
    m_cfg.SpeechNoiseThreshold = threshold;
}
std::string DashScopeInferenceEngine::Model() const {
    std::lock_guard lock(m_mu);
    return m_cfg.Model;
}
void DashScopeInferenceEngine::SetModel(std::string_view model) {
    // A blank name keeps the current model.
    if (blank(model)) return;
    std::lock_guard lock(m_mu);
    m_cfg.Model = std::string(core::trim(model));
}
DashScopeInferenceConfig DashScopeInferenceEngine::config() const {
    std::lock_guard lock(m_mu);
    return m_cfg;
}
// Turns false as soon as Stop is called, although the session may still be reading its last
// results.
bool DashScopeInferenceEngine::running() const {
    std::lock_guard lock(m_mu);
    return m_running;
}

}  // namespace orvanta::asr
