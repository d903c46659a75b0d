/*
 * Streams PCM audio to a realtime speech recognition service over a WebSocket and hands the
 * transcripts to the caller through a RecognitionOutput. Start launches a background task that
 * dials, waits for session.created, sends session.update and only then publishes the connection;
 * Feed refuses audio until that point. The task then reads events until the service, the context
 * or an error ends it, and closes the output. m_mu guards the settings, the connection and the
 * running state, and is released before network writes. m_gen numbers the sessions, so a task that
 * a newer Start replaced leaves its successor's state alone.
 */
#include "asr/qwen_realtime_engine.hpp"


#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "asr/credentials.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "asr/keep_alive.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"
#include "dashscope/region.hpp"
#include "net/websocket_client.hpp"

namespace orvanta::asr {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Interim text shorter than this (one ASCII letter) is noise the service revises at once; one CJK
// character already counts.
constexpr std::size_t kMinInterimBytes = 2;

// Runs fn when the scope ends.
template <class F>
struct ScopeExit {
    F fn;
    ~ScopeExit() { fn(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

struct QwenEvent {
    std::string type, eventID, itemID, language, emotion, text, stash, transcript;
    std::optional<long long> audioStartMs, audioEndMs;
    bool hasError = false;
    std::string errorCode, errorMessage;
};

core::Result<QwenEvent> decodeEvent(std::string_view text) {
    auto parsed = core::parseJSONObject(text);
    if (!parsed) return core::fail(parsed.error());
    core::JSONFields doc(*parsed, core::KeyMatch::Exact);
    QwenEvent ev;
    for (auto st : {doc.read("type", ev.type), doc.read("event_id", ev.eventID), doc.read("item_id", ev.itemID),
                    doc.read("language", ev.language), doc.read("emotion", ev.emotion), doc.read("text", ev.text),
                    doc.read("stash", ev.stash), doc.read("transcript", ev.transcript)}) {
        if (!st) return core::fail(st.error());
    }
    for (auto [key, field] : std::initializer_list<std::pair<const char*, std::optional<long long>*>>{
             {"audio_start_ms", &ev.audioStartMs}, {"audio_end_ms", &ev.audioEndMs}}) {
        // A plain number could not tell an absent time from 0, so presence is tested first and the
        // optional stays empty when the key is missing.
        if (!doc.member(key)) continue;
        long long ms = 0;
        if (auto st = doc.read(key, ms); !st) return core::fail(st.error());
        *field = ms;
    }
    // Two levels: the outer result fails when the member cannot be read, the inner value is empty
    // when there is no error object. hasError does not depend on code or message, so an error
    // object with blank texts still counts.
    auto error = doc.object("error");
    if (!error) return core::fail(error.error());
    if (*error) {
        core::JSONFields fields(**error, core::KeyMatch::Exact, "error");
        ev.hasError = true;
        if (auto st = fields.read("code", ev.errorCode); !st) return core::fail(st.error());
        if (auto st = fields.read("message", ev.errorMessage); !st) return core::fail(st.error());
    }
    return ev;
}

std::string optMs(const std::optional<long long>& v) { return v ? std::to_string(*v) : "-"; }

// Ends that come from the context; runTask does not offer them to the output as errors.
bool isContextError(const core::Error& e) { return e.is(core::errc::cancelled) || e.is(core::errc::deadline_exceeded); }

}  // namespace

// Repairs, trims and lower-cases the name before the lookup: " EN-US " becomes "en-us" and gives
// "en". "auto" gives an empty code, on which sendSessionUpdate sends no language, while an unknown
// or empty name gives "zh". The table is built once, on the first call, and C++ makes that
// initialisation thread-safe.
std::string MapToQwenASRLanguage(std::string_view language, const TextRepair& repair) {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        auto add = [&](const char* code, std::initializer_list<const char*> inputs) {
            for (const char* in : inputs) t[in] = code;
        };
        add("en", {"en", "en-us", "en-gb", "英", "英语", "english"});
        add("ja", {"ja", "ja-jp", "日", "日语", "japanese"});
        add("ko", {"ko", "ko-kr", "kor", "韩", "韩语", "korean"});
        add("ru", {"ru", "ru-ru", "俄语", "russian"});
        add("de", {"de", "de-de", "德语", "german"});
        add("fr", {"fr", "fr-fr", "法语", "french"});
        add("th", {"th", "th-th", "thai", "泰", "泰语"});
        add("vi", {"vi", "vi-vn", "越南", "越南语", "vietnamese"});
        add("id", {"id", "id-id", "印尼语", "indonesian"});
        add("ms", {"ms", "ms-my", "malay", "马来", "马来语"});
        add("ar", {"ar", "ar-sa", "arabic", "阿拉伯", "阿拉伯语"});
        add("yue", {"yue", "粤语", "广东话", "cantonese"});
        add("", {"auto", "自动"});
        return t;
    }();
    std::string repaired = repair ? repair(language) : std::string(language);
    std::string key = core::toLower(core::trim(repaired));
    auto it = table.find(key);
    return it == table.end() ? std::string("zh") : it->second;
}

QwenRealtimeEngine::QwenRealtimeEngine(QwenRealtimeConfig cfg, QwenEngineTimings timings, core::Clock& clock)
    : m_timings(timings), m_clock(clock), m_cfg(std::move(cfg)) {}

QwenRealtimeEngine::~QwenRealtimeEngine() {
    std::shared_ptr<net::WebSocketConn> conn;
    {
        std::lock_guard lock(m_mu);
        conn = m_conn;
        m_conn.reset();
    }
    // Aborting breaks the session's pending read, so the task can finish within the wait below. It
    // is done without m_mu, which the ending task takes itself.
    if (conn) conn->abort();
    // Session tasks touch the engine until they end.
    if (!m_tasks.waitIdle(std::chrono::seconds(5))) core::logf("[qwen-asr] session_task_still_running_at_destroy");
}

// The sequence number keeps ids distinct within one millisecond: with the counter at 4, the id
// ends in _5. fetch_add is atomic, so the session task and a thread in Feed can both call this
// without m_mu.
std::string QwenRealtimeEngine::nextEventID() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.wallNow().time_since_epoch()).count();
    return fmt::format("evt_{}_{}", ms, m_eventSeq.fetch_add(1) + 1);
}

// Returns without waiting for the connection; a failure to connect arrives through the output. A
// second Start replaces the running session.
std::shared_ptr<RecognitionOutput> QwenRealtimeEngine::Start(const core::ContextPtr& ctx, std::string sourceLang) {
    std::size_t hotwords = 0;
    {
        std::lock_guard lock(m_mu);
        hotwords = m_cfg.Hotwords ? m_cfg.Hotwords->size() : 0;
    }
    core::logf("[qwen-asr] start_requested source_lang={} hotwords={}", core::quote(sourceLang), hotwords);
    auto out = std::make_shared<RecognitionOutput>(kSessionResultCapacity, kSessionErrorCapacity);
    std::shared_ptr<net::WebSocketConn> previous;
    std::uint64_t gen = 0;
    {
        std::lock_guard lock(m_mu);
        if (m_conn) {
            core::logf("[qwen-asr] start_cleanup_previous_connection");
            previous = std::move(m_conn);
            m_conn.reset();
        }
        if (m_running) core::logf("[qwen-asr] start_reset_running_state");
        // From here the older task is stale: it no longer publishes a connection, and at its end
        // it leaves m_running and m_conn alone. The manual speech state starts afresh, so silence
        // timed in the old session cannot commit in the new one.
        gen = ++m_gen;
        m_running = true;
        m_manualSpeaking = false;
        m_manualSilenceStart.reset();
    }
    if (previous) previous->abort();
    // The token is taken before the task is launched, so the destructor's wait also counts a
    // session that has not begun to run.
    core::safeGo("qwen_asr_ws_session", [this, token = std::make_shared<core::TaskGroup::Token>(m_tasks.enter()), ctx, gen,
                                         lang = std::move(sourceLang), out] { runTask(ctx, gen, lang, out); });
    return out;
}

void QwenRealtimeEngine::runTask(const core::ContextPtr& ctx, std::uint64_t gen, std::string lang,
                                 std::shared_ptr<RecognitionOutput> out) {
    try {
        auto result = runSession(ctx, gen, lang, out);
        if (!result && !isContextError(result.error())) {
            core::logf("[qwen-asr] session_error err={}", result.error().text());
            out->offerError(result.error());
        }
    } catch (...) {
        core::logf("[qwen-asr] panic recovered={}\n{}", core::currentExceptionText(), core::stackTrace());
    }
    {
        std::lock_guard lock(m_mu);
        // Only the current generation may clear the state. If Start raises m_gen from 1 to 2 while
        // session 1 is closing, session 1 finds 2 here and leaves the new session's flags as they
        // are.
        if (m_gen == gen) {
            m_running = false;
            m_conn.reset();
        }
    }
    core::logf("[qwen-asr] session_ended");
    // Closed last, after the error was offered and the state cleared: unless a newer Start took
    // over, a reader that sees the output end finds running() false.
    out->close();
}

// Handles one connection from dial to close. An empty status means a regular end:
// session.finished, close code 1000 or 1001, or replacement by a newer Start before the connection
// was published.
core::Status QwenRealtimeEngine::runSession(const core::ContextPtr& ctx, std::uint64_t gen, const std::string& lang,
                                            const std::shared_ptr<RecognitionOutput>& out) {
    QwenRealtimeConfig cfg = config();
    // Trailing slashes go, since the query follows directly: a base ending in "/realtime//" gives
    // "/realtime?model=" and the name.
    std::string base = cfg.BaseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The model comes from the settings file or the account server's provider rows. A model name
    // is letters, digits and "-", "." or "_", which stand in the query as they are; anything else
    // ("&", "#", "?", blanks, line breaks) is percent-encoded, so that no text can add a parameter,
    // cut the query short or break the request line.
    std::string url = base + "?model=" + dashscope::queryEscape(cfg.Model);
    core::logf("[qwen-asr] connect_start url={} model={}", core::quote(url), core::quote(cfg.Model));

    std::string workspace(core::trim(cfg.WorkspaceID));
    // The workspace goes into a request header, so it is checked again at the point of use. One
    // that is no label gives way to the region's built-in one; an empty one sends no header.
    if (!workspace.empty() && !dashscope::isWorkspaceLabel(workspace)) {
        core::logf("[qwen-asr] workspace_rejected workspace={}", core::quote(workspace));
        workspace = dashscope::builtInWorkspaceID(cfg.CurrentRegion());
    }
    net::WsDialOptions opts;
    opts.handshakeTimeout = m_timings.handshake;
    opts.headers.emplace_back("Authorization", "Bearer " + std::string(core::trim(cfg.APIKey)));
    opts.headers.emplace_back("OpenAI-Beta", "realtime=v1");
    opts.liveness = m_timings.liveness;
    if (!workspace.empty()) opts.headers.emplace_back("X-DashScope-WorkSpace", workspace);

    auto dialed = net::WebSocketConn::dial(ctx, url, opts);
    if (!dialed) {
        const auto& fail = dialed.error();
        std::string body(core::trim(fail.body));
        core::logf("[qwen-asr] connect_failed status={} region={} model={} err={} body={}", fail.status,
                   core::quote(cfg.Region), core::quote(cfg.Model), fail.error.text(),
                   core::quote(abbreviateLogText(body, kLoggedAnswerRunes)));
        // Tested before the HTTP status, so that a cancelled dial keeps its own error and runTask
        // can recognise it.
        if (isContextError(fail.error)) return core::fail(fail.error);
        if (fail.status == 401 || fail.status == 403)
            return core::fail(core::Error::wrapText(
                fmt::format("{}: HTTP {}，区域={}，模型={}；请确认该区域的 API Key 有效且已开通此模型（服务端返回：{}）",
                            ErrAuthFailed().text(), fail.status, cfg.Region, cfg.Model,
                            abbreviateLogText(body, kShownAnswerRunes)),
                ErrAuthFailed()));
        if (fail.status < 1)
            return core::fail(core::Error::wrapText(
                fmt::format("qwen ws connect failed (区域={}): {}", cfg.Region, fail.error.text()), fail.error));
        return core::fail(core::Error::wrapText(fmt::format("qwen ws connect failed (HTTP {}, 区域={}): {}（服务端返回：{}）",
                                                            fail.status, cfg.Region, fail.error.text(),
                                                            abbreviateLogText(body, kShownAnswerRunes)),
                                                fail.error));
    }
    core::logf("[qwen-asr] connect_success");
    std::shared_ptr<net::WebSocketConn> conn = *dialed;
    // The context's end closes the connection, which ends any read in progress.
    std::uint64_t hook = ctx->onCancel([conn] { conn->abort(); });
    // Runs on each return below and on an exception. Removing the hook stops the context from
    // holding on to the connection. m_conn is cleared only while it is still this session's own,
    // as a newer session may have published another.
    ScopeExit closer{[&] {
        ctx->removeHook(hook);
        {
            std::lock_guard lock(m_mu);
            if (m_gen == gen && m_conn == conn) {
                m_conn.reset();
                }
        }
        conn->abort();
        core::logf("[qwen-asr] websocket_closed");
    }};

    // Waiting for session.created.
    conn->setReadDeadline(std::chrono::steady_clock::now() + m_timings.sessionCreated);
    // The deadline above is one point in time for the whole wait, so skipped messages, unparsable
    // or of other types, do not extend it. An error event here ends the session, while in the read
    // loop it is only reported.
    for (;;) {
        if (auto err = ctx->err()) {
            core::logf("[qwen-asr] wait_session_created_canceled");
            return core::fail(*err);
        }
        auto msg = conn->read();
        if (!msg) {
            // A cancel aborts the connection and surfaces as a read failure, so the context is
            // asked first; otherwise the cancel would be reported as a session error.
            if (auto err = ctx->err()) return core::fail(*err);
            core::logf("[qwen-asr] wait_session_created_read_error err={}", msg.error().text());
            return core::fail(core::Error::wrap("waiting session.created", msg.error()));
        }
        auto ev = decodeEvent(msg->data);
        if (!ev) continue;
        if (ev->type == "error") {
            if (ev->hasError) {
                core::logf("[qwen-asr] server_error_during_session_created code={} msg={}", core::quote(ev->errorCode),
                           core::quote(ev->errorMessage));
                return core::fail(fmt::format("server error: {} - {}", ev->errorCode, ev->errorMessage));
            }
            return core::fail("unknown server error during session creation");
        }
        if (ev->type == "session.created") {
            core::logf("[qwen-asr] session created");
            break;
        }
    }
    // Without this the deadline of the wait would also cut off the read loop.
    conn->setReadDeadline(std::nullopt);

    // Sent before m_conn is published: Feed returns false until then, so no audio goes out ahead
    // of the format and sample rate that describe it.
    if (auto st = sendSessionUpdate(conn, lang, m_timings.writeTimeout); !st) {
        core::logf("[qwen-asr] send_session_update_failed err={}", st.error().text());
        return core::fail(core::Error::wrap("session.update failed", st.error()));
    }
    // The pinger starts with the read loop; audio that Feed sends from now on is watched by it too.
    auto keepAlive = std::make_shared<ConnectionKeepAlive>(conn, ctx, m_timings.keepAlive, m_clock, "qwen-asr");
    {
        std::lock_guard lock(m_mu);
        // A Start that came during the handshake found no m_conn to abort, so the replaced session
        // notices here and leaves; closer then closes its connection.
        if (m_gen != gen) return {};
        m_conn = conn;
    }

    core::logf("[qwen-asr] read_loop_start");

    for (;;) {
        if (auto err = ctx->err()) {
            core::logf("[qwen-asr] read_loop_context_canceled");
            return core::fail(*err);
        }
        auto msg = conn->read();
        if (!msg) {
            if (auto err = ctx->err()) {
                core::logf("[qwen-asr] read_loop_canceled closing_conn");
                return core::fail(*err);
            }
            core::logf("[qwen-asr] read_loop_read_error err={}", msg.error().text());
            auto code = conn->closeCode();
            // 1000 and 1001 are the WebSocket codes for normal closure and going away, so they
            // count as a regular end.
            if (msg.error().is(core::errc::closed) && code && (*code == 1000 || *code == 1001)) return {};
            // The keep-alive that ended the connection knows why better than the read it broke.
            return core::fail(core::Error::wrap("readLoop error", keepAlive->failure().value_or(msg.error())));
        }
        keepAlive->noteRead();
        auto ev = decodeEvent(msg->data);
        // A message that does not decode costs only itself: the error is offered and reading goes
        // on.
        if (!ev) {
            out->offerError(core::Error::wrap("json unmarshal", ev.error()));
            continue;
        }
        const std::string& type = ev->type;
        if (type == "conversation.item.input_audio_transcription.text") {
            if (core::trim(ev->text + ev->stash).size() < kMinInterimBytes) continue;
            QwenRealtimeResult r{ev->text, ev->stash, ev->language, ev->emotion, false, 0};
            if (!out->putResult(std::move(r), ctx)) return core::fail(ctx->err().value_or(core::canceledError()));
        } else if (type == "conversation.item.input_audio_transcription.completed") {
            std::string transcript(core::trim(ev->transcript));
            if (transcript.empty()) continue;
            QwenRealtimeResult r{transcript, "", ev->language, ev->emotion, true, 0};
            if (!out->putResult(std::move(r), ctx)) return core::fail(ctx->err().value_or(core::canceledError()));
        } else if (type == "conversation.item.input_audio_transcription.failed") {
            out->offerError(core::Error(ev->hasError ? ev->errorMessage : std::string("transcription failed")));
        } else if (type == "error") {
            if (ev->hasError) {
                core::logf("[qwen-asr] server_error code={} msg={}", core::quote(ev->errorCode), core::quote(ev->errorMessage));
                out->offerError(core::Error(fmt::format("{}: {}", ev->errorCode, ev->errorMessage)));
            } else {
                out->offerError(core::Error("unknown error"));
            }
        } else if (type == "session.updated") {
            core::logf("[qwen-asr] session updated successfully");
        } else if (type == "session.finished") {
            core::logf("[qwen-asr] session finished");
            return {};
        } else if (type == "input_audio_buffer.speech_started") {
            core::logf("[qwen-asr] vad_speech_started event_id={} item_id={} audio_start_ms={}", core::quote(ev->eventID),
                       core::quote(ev->itemID), optMs(ev->audioStartMs));
        } else if (type == "input_audio_buffer.speech_stopped") {
            core::logf("[qwen-asr] vad_speech_stopped event_id={} item_id={} audio_start_ms={} audio_end_ms={}",
                       core::quote(ev->eventID), core::quote(ev->itemID), optMs(ev->audioStartMs), optMs(ev->audioEndMs));
        }
    }
}

// Sends the whole session setup, not a difference, so it serves the first setup and later changes
// alike. Settings and repair function are copied under the lock; building and writing happen
// outside it.
core::Status QwenRealtimeEngine::sendSessionUpdate(const std::shared_ptr<net::WebSocketConn>& conn,
                                                   std::string_view sourceLang, std::chrono::milliseconds timeout) {
    QwenRealtimeConfig cfg;
    TextRepair repair;
    {
        std::lock_guard lock(m_mu);
        cfg = m_cfg;
        repair = m_repair;
    }
    // A language set in the settings is sent as written; empty or "auto" falls back to the
    // caller's source language, mapped to a code.
    std::string language = (!cfg.Language.empty() && cfg.Language != "auto") ? cfg.Language
                                                                            : MapToQwenASRLanguage(sourceLang, repair);
    std::vector<std::string> hotwords = cfg.Hotwords.value_or(std::vector<std::string>{});
    std::string joined = core::join(hotwords, ",");
    double threshold = cfg.VADThreshold.value_or(0.0);
    int silence = cfg.SilenceDurationMS.value_or(kDefaultSilenceDurationMs);

    ojson transcription = ojson::object();
    if (!language.empty()) transcription["language"] = language;
    if (!joined.empty()) transcription["hotwords"] = joined;
    ojson session;
    session["modalities"] = ojson::array({"text"});
    session["input_audio_format"] = cfg.Format;
    session["sample_rate"] = cfg.SampleRate;
    session["input_audio_transcription"] = transcription;
    if (cfg.ManualTurnDetection) {
        // A null turn_detection leaves the end of a turn to this side: Feed watches for the pause
        // and sends the commit.
        session["turn_detection"] = nullptr;
    } else {
        ojson turn;
        turn["type"] = "server_vad";
        core::setJSONNumber(turn, "threshold", threshold);
        turn["silence_duration_ms"] = silence;
        session["turn_detection"] = turn;
    }
    ojson msg;
    std::string eventID = nextEventID();
    msg["event_id"] = eventID;
    msg["type"] = "session.update";
    msg["session"] = session;

    core::logf("[qwen-asr] sending session.update lang={} hotwords={} vad_threshold={:.1f} silence={}ms",
               core::quote(language), hotwords.size(), threshold, silence);
    core::logf("[qwen-asr] session_update_payload event_id={}", core::quote(eventID));
    if (auto st = conn->writeText(msg.dump(), timeout); !st) {
        core::logf("[qwen-asr] session_update_write_error err={}", st.error().text());
        return st;
    }
    core::logf("[qwen-asr] session_update_sent");
    return {};
}

// Returns false when the chunk was not sent, for want of a published connection or because the
// write failed. An empty chunk on a published connection sends nothing and counts as success.
bool QwenRealtimeEngine::Feed(std::string_view pcm) {
    std::shared_ptr<net::WebSocketConn> conn;
    {
        std::lock_guard lock(m_mu);
        if (!m_running || !m_conn) return false;
        // The copy keeps the connection object alive through the write, which runs without m_mu
        // while Start or the session's end may drop m_conn.
        conn = m_conn;
    }
    if (pcm.empty()) return true;
    ojson msg;
    msg["audio"] = base64Encode(pcm);
    msg["event_id"] = nextEventID();
    msg["type"] = "input_audio_buffer.append";
    if (!conn->writeText(msg.dump(), m_timings.writeTimeout)) return false;

    bool commit = false;
    {
        std::lock_guard lock(m_mu);
        // The lock was free during the write, so m_conn is compared again: after a change the
        // speech state no longer belongs to this chunk's session.
        if (m_cfg.ManualTurnDetection && m_conn == conn) {
            int limitMs = (m_cfg.SilenceDurationMS && *m_cfg.SilenceDurationMS > 0) ? *m_cfg.SilenceDurationMS
                                                                                      : kDefaultSilenceDurationMs;
            auto now = m_clock.now();
            // With manual turn detection a chunk at the speech level counts as speech.
            if (audioLevel(pcm) >= kSpeechLevel) {
                m_manualSpeaking = true;
                m_manualSilenceStart.reset();
            } else if (m_manualSpeaking) {
                // Silence is timed by chunk arrivals, and only after speech. With a 300 ms limit
                // and quiet chunks at 0, 100, 200 and 300 ms, the first starts the timer and the
                // last commits; a loud chunk in between clears it. Clearing m_manualSpeaking keeps
                // the silence that follows from committing again.
                if (!m_manualSilenceStart) {
                    m_manualSilenceStart = now;
                } else if (now - *m_manualSilenceStart >= std::chrono::milliseconds(limitMs)) {
                    m_manualSpeaking = false;
                    m_manualSilenceStart.reset();
                    commit = true;
                }
            }
        }
    }
    // The commit follows the append of the chunk that completed the pause, so that chunk belongs
    // to the turn. A failed commit is only logged, and Feed still returns true because the audio
    // itself was sent.
    if (commit) {
        ojson c;
        c["event_id"] = nextEventID();
        c["type"] = "input_audio_buffer.commit";
        if (auto st = conn->writeText(c.dump(), m_timings.writeTimeout); !st)
            core::logf("[qwen-asr] manual_commit_write_failed err={}", st.error().text());
        else
            core::logf("[qwen-asr] manual_commit_sent");
    }
    return true;
}

// Having no connection is not an error: a changed setting is already in m_cfg, and the next
// session sends it in its own session.update.
core::Status QwenRealtimeEngine::updateIfConnected(std::string_view lang) {
    std::shared_ptr<net::WebSocketConn> conn;
    {
        std::lock_guard lock(m_mu);
        if (!m_running || !m_conn) return {};
        conn = m_conn;
    }
    return sendSessionUpdate(conn, lang, m_timings.uiWriteTimeout);
}

core::Status QwenRealtimeEngine::SetVADThreshold(double threshold, std::string_view sourceLang) {
    {
        std::lock_guard lock(m_mu);
        // Values out of range are pulled in, 1.7 to 1.0 and -0.2 to 0.0. The value stays stored
        // even when the send below fails.
        m_cfg.VADThreshold = std::clamp(threshold, 0.0, 1.0);
    }
    return updateIfConnected(sourceLang);
}

core::Status QwenRealtimeEngine::SetSilenceDurationMS(int ms, std::string_view sourceLang) {
    // Zero and negative pauses are ignored and reported as success; the stored value stays.
    if (ms <= 0) return {};
    {
        std::lock_guard lock(m_mu);
        m_cfg.SilenceDurationMS = ms;
    }
    return updateIfConnected(sourceLang);
}

core::Status QwenRealtimeEngine::RefreshSession(std::string_view sourceLang) { return updateIfConnected(sourceLang); }

// Only stores the list; a running session learns of it with the next session.update, for example
// through RefreshSession.
void QwenRealtimeEngine::UpdateHotwords(std::vector<std::string> hotwords) {
    std::lock_guard lock(m_mu);
    m_cfg.Hotwords = std::move(hotwords);
}

core::Status QwenRealtimeEngine::UpdateCredentials(std::string_view baseURL, std::string_view apiKey,
                                                   std::string_view model, std::string_view region,
                                                   std::string_view workspace) {
    auto ws = dashscope::checkWorkspaceID(workspace);
    std::lock_guard lock(m_mu);
    // The result of the workspace check, refused or not, is passed on for applyCredentials to act
    // on. An open connection keeps the address and key it was dialled with; runSession reads the
    // new ones at the next Start.
    return applyCredentials(m_cfg, baseURL, apiKey, model, region, ws);
}

// Prepares region, workspace and endpoint in a scratch record and copies the three under one lock,
// so a session starting meanwhile cannot pair the new region with the old endpoint. The region's
// built-in workspace replaces the stored one; key and model stay.
void QwenRealtimeEngine::UpdateRegion(std::string_view regionIn) {
    dashscope::Region region = dashscope::NormalizeRegion(regionIn);
    QwenRealtimeConfig probe;
    probe.Region = region;
    probe.WorkspaceID = dashscope::builtInWorkspaceID(region);
    probe.BaseURL = dashscope::ASRBaseURLForWorkspace(region, probe.WorkspaceID);
    probe = ApplyRegion(std::move(probe));
    std::lock_guard lock(m_mu);
    m_cfg.Region = probe.Region;
    m_cfg.WorkspaceID = probe.WorkspaceID;
    m_cfg.BaseURL = probe.BaseURL;
}

// Takes effect with the next session.update, which calls a copy outside the lock. That call may
// come from the session task or from the thread of a setter, so the function must work on either.
void QwenRealtimeEngine::setTextRepair(TextRepair repair) {
    std::lock_guard lock(m_mu);
    m_repair = std::move(repair);
}

QwenRealtimeConfig QwenRealtimeEngine::config() const {
    std::lock_guard lock(m_mu);
    return m_cfg;
}

bool QwenRealtimeEngine::running() const {
    std::lock_guard lock(m_mu);
    return m_running;
}

// Turns true only after the first session.update was sent, whereas running() is already true while
// the connection is being set up.
bool QwenRealtimeEngine::connected() const {
    std::lock_guard lock(m_mu);
    return m_running && m_conn != nullptr;
}

}  // namespace orvanta::asr
