#include "asr/session_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "asr/error_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "dashscope/region.hpp"
#include "net/http_client.hpp"
#include "core/clock_waits.hpp"
#include "core/duration_text.hpp"

namespace orvanta::asr {

namespace {

using Millis = std::chrono::milliseconds;

class SessionRunner {
public:
    SessionRunner(const core::ContextPtr& ctx, const RunnerDeps& d) : m_ctx(ctx), m_d(d), m_style(d.style) {}

    // The end actions run on every way out, a failure inside the task included. After a refused
    // key the stop that the posted task makes lowers the running flag itself: it reports the end
    // of the billable time, which it can only see while the session still counts as running.
    ~SessionRunner() {
        if (!m_style.endsRecognition) return;
        if (!m_authFailed) m_d.console.endRecognitionSession(m_d.sessionSeq);
        RecognitionConsole& console = m_d.console;
        std::string label = m_style.name + "：已停止";
        m_d.ui.post(task("stopped"), [&console, label] {
            console.refreshASRButton();
            console.setASRLabel(label);
        });
    }

    void run() {
        std::string lang = m_d.console.currentSourceLang();
        m_d.policy.begin(lang);
        Millis backoff = kInitialBackoff;
        // What ended the engine session before, told with the reconnection and the new connection.
        std::optional<std::string> cause;
        for (bool first = true; !m_ctx->done(); first = false) {
            auto out = m_d.engine.Start(m_ctx, lang);
            m_d.intake.markASRSessionStarted();
            m_d.policy.sessionStarted(lang);
            std::optional<std::string> previous = std::exchange(cause, {});
            if (m_style.announcesConnection) postConnected(!(first && m_d.restarted), previous);
            std::vector<core::Error> kept;
            for (bool open = true; open;) {
                auto ev = out->next(m_ctx);
                switch (ev.kind) {
                    case RecognitionOutput::Kind::Canceled:
                        if (m_d.answersTheStop && m_d.answersTheStop()) deliverTheStopsAnswer(*out);
                        return;
                    case RecognitionOutput::Kind::Closed:
                        open = false;
                        break;
                    case RecognitionOutput::Kind::Error:
                        if (m_style.errors == EngineErrors::ShownAfterTheSession) {
                            kept.push_back(std::move(*ev.error));
                            break;
                        }
                        if (isAuthFailed(*ev.error)) {
                            m_authFailed = true;
                            postAuthFailed();
                            return;
                        }
                        // Whatever the session delivered before it failed still counts.
                        if (!deliverQueued(*out, backoff)) return;
                        cause = postError(*ev.error);
                        open = false;
                        break;
                    case RecognitionOutput::Kind::Result:
                        // Every result shows the service is there, whatever it holds.
                        backoff = kInitialBackoff;
                        deliver(m_d.policy.handle(*ev.result));
                        break;
                }
            }
            for (const auto& err : kept) cause = postError(err);
            // Results the ended session still holds are delivered before reconnecting, so the last
            // words of a dropped session are never lost.
            if (!deliverQueued(*out, backoff)) return;
            postReconnect(backoff, cause);
            if (!core::waitFor(m_d.clock, m_ctx, backoff)) return;
            backoff = std::min(backoff * 2, kMaxBackoff);
            lang = m_d.console.currentSourceLang();
        }
    }

private:
    std::string task(std::string_view what) const { return m_style.taskPrefix + "_" + std::string(what); }

    // After the operator's stop the server finishes its task and sends its last sentence in
    // answer: the final and cut text is still committed (the live text the stop committed
    // already). The engine closes the output at the task's end or soon after the stop.
    void deliverTheStopsAnswer(RecognitionOutput& out) {
        for (;;) {
            auto ev = out.next(core::background());
            if (ev.kind == RecognitionOutput::Kind::Closed || ev.kind == RecognitionOutput::Kind::Canceled) return;
            if (ev.kind != RecognitionOutput::Kind::Result) continue;
            ResultEffects fx = m_d.policy.handle(*ev.result);
            if (!fx.committed) continue;
            fx.live.reset();
            fx.queuedLive.reset();
            deliver(std::move(fx));
        }
    }

    // False when the recognition session ended meanwhile.
    bool deliverQueued(RecognitionOutput& out, Millis& backoff) {
        for (auto& r : out.drainResults()) {
            if (m_ctx->done()) return false;
            backoff = kInitialBackoff;
            deliver(m_d.policy.handle(r));
        }
        return !m_ctx->done();
    }

    void deliver(ResultEffects fx) {
        RecognitionIntake& intake = m_d.intake;
        if (fx.committed) intake.countFinalProduced();
        if (fx.posts()) {
            std::string name = fx.task;
            m_d.ui.post(name, [&intake, fx] {
                struct ResultTexts {
                    RecognitionIntake& intake;
                    explicit ResultTexts(RecognitionIntake& i) : intake(i) { intake.beginResultTexts(); }
                    ~ResultTexts() { intake.endResultTexts(); }
                } texts(intake);
                if (fx.committed) {
                    intake.spaceNextCommit(fx.committed->spacing);
                    intake.applyASRResult(fx.committed->source, fx.language, fx.committed->text, true);
                    if (!fx.snapshot.empty()) {
                        intake.spaceNextLive(fx.snapshotSpacing);
                        intake.applyASRLiveSnapshot(fx.snapshot);
                    }
                    intake.countFinalApplied();
                }
                if (fx.live) {
                    intake.spaceNextLive(fx.live->spacing);
                    intake.applyASRResult(fx.live->source, fx.language, fx.live->text, false);
                }
            });
        }
        // The intake posts live text itself, behind the finals still queued.
        if (fx.queuedLive)
            intake.queueASRLiveUpdate(fx.queuedLive->source, fx.language, fx.queuedLive->text, fx.queuedLive->spacing);
    }

    // After a reconnection the status also keeps why the connection before it ended, which the
    // connection's own text would otherwise replace within a moment.
    void postConnected(bool withStatus, const std::optional<std::string>& previousCause) {
        RecognitionConsole& console = m_d.console;
        std::string name = m_style.name;
        std::string status = "状态：" + name + " 已连接";
        if (previousCause) status += " - 上次连接中断：" + *previousCause;
        m_d.ui.post(task("connected"), [&console, name, withStatus, status] {
            console.setASRLabel(name + "：识别中");
            if (withStatus) console.setStatusLabel(status);
        });
    }

    // The error in the console's words (its technical text goes to the log); returns them.
    std::string postError(const core::Error& err) {
        RecognitionConsole& console = m_d.console;
        std::string name = m_style.name;
        std::string text = operatorText(err);
        if (text != err.text()) core::logf("[{}] error told={} err={}", m_style.taskPrefix, core::quote(text), err.text());
        m_d.ui.post(task("error"), [&console, name, text] {
            console.setASRLabel(name + "：异常");
            console.setStatusLabel("状态：" + name + " 错误 - " + text);
        });
        return text;
    }

    void postAuthFailed() {
        RecognitionConsole& console = m_d.console;
        std::string label = m_style.name + "：鉴权失败";
        std::string region = dashscope::Label(m_d.console.currentDashScopeRegion());
        std::string status = m_style.authFailedStatus ? m_style.authFailedStatus(region) : std::string();
        m_d.ui.post(task("auth_failed"),
                    [&console, label, status] { console.stopAfterAuthFailure(label, status); });
    }

    // The reconnection's status text keeps the cause, so that the operator can tell a refused
    // request from a dropped network while it reconnects.
    void postReconnect(Millis backoff, const std::optional<std::string>& cause) {
        RecognitionConsole& console = m_d.console;
        std::string label = fmt::format("{}：连接中断，{} 后重连...", m_style.name, core::durationText(backoff));
        std::string status;
        if (m_style.reconnectStatus) {
            status = "状态：" + m_style.name + " 连接中断，正在自动重连...";
            if (cause) status += " - " + *cause;
        }
        m_d.ui.post(task("reconnect"), [&console, label, status] {
            console.setASRLabel(label);
            if (!status.empty()) console.setStatusLabel(status);
        });
    }

    core::ContextPtr m_ctx;
    const RunnerDeps& m_d;
    const RunnerStyle& m_style;
    bool m_authFailed = false;
};

}  // namespace

void runRecognitionSession(const core::ContextPtr& ctx, const RunnerDeps& deps) { SessionRunner(ctx, deps).run(); }

}  // namespace orvanta::asr
