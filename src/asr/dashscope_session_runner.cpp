#include <fmt/format.h>

#include <algorithm>

#include "asr/session_runners.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace orvanta::asr {

namespace {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

constexpr Millis kInitialBackoff = 500ms;
constexpr Millis kMaxBackoff = 15s;

class DashScopeRunner {
public:
    DashScopeRunner(const core::ContextPtr& ctx, const DashScopeRunnerDeps& d) : m_ctx(ctx), m_d(d) {}

    ~DashScopeRunner() {
        // The end actions run on every way out, a failure inside the task included. After a refused
        // key the stop that the posted task makes lowers asrRunning itself: it reports the end of
        // the billable time, which it can only see while the session still counts as running.
        if (!m_authFailed) m_d.console.endRecognitionSession(m_d.sessionSeq);
        RecognitionConsole& console = m_d.console;
        std::string name = m_d.shortName;
        m_d.ui.post("ds_asr_stopped", [&console, name] {
            console.refreshASRButton();
            console.setASRLabel(name + "：已停止");
        });
    }

    void run() {
        m_cutoff = m_d.rules.makeCutoff();
        m_guard = m_d.rules.makeGuard();
        Millis backoff = kInitialBackoff;
        std::string lang = m_d.console.currentSourceLang();
        while (!m_ctx->done()) {
            auto out = m_d.engine.Start(m_ctx, lang);
            m_d.intake.markASRSessionStarted();
            m_cutoff->reset();
            m_guard->rearm();
            m_highestFinalID = 0;
            m_lang = lang;
            postConnected();
            for (bool open = true; open;) {
                auto ev = out->next(m_ctx);
                switch (ev.kind) {
                    case QwenSessionOutput::Kind::Canceled:
                        return;
                    case QwenSessionOutput::Kind::Closed:
                        open = false;
                        break;
                    case QwenSessionOutput::Kind::Error:
                        if (isAuthFailed(*ev.error)) {
                            m_authFailed = true;
                            postAuthFailed();
                            return;
                        }
                        // Whatever the session delivered before it failed still counts.
                        for (auto& r : out->drainResults()) {
                            backoff = kInitialBackoff;
                            handle(r);
                        }
                        postError(*ev.error);
                        open = false;
                        break;
                    case QwenSessionOutput::Kind::Result:
                        backoff = kInitialBackoff;
                        handle(*ev.result);
                        break;
                }
            }
            for (auto& r : out->drainResults()) {
                backoff = kInitialBackoff;
                handle(r);
            }
            if (m_ctx->done()) return;
            postReconnect(backoff);
            if (!sleepOnClock(m_ctx, m_d.clock, backoff)) return;
            backoff = std::min(backoff * 2, kMaxBackoff);
            lang = m_d.console.currentSourceLang();
        }
    }

private:
    RecognitionContextSettings contextSettings() const {
        return m_d.contextSettings ? m_d.contextSettings() : RecognitionContextSettings{};
    }

    void handle(const QwenRealtimeResult& r) {
        std::string text(core::trim(r.Text));
        if (text.empty()) return;
        auto now = m_d.clock.now();
        if (r.IsFinal) {
            m_cutoff->reset();
            m_guard->rearm();
            if (auto cs = contextSettings(); cs.enabled) m_d.engine.NoteRecognizedSentence(text, cs.maxSentences);
            m_d.intake.countFinalProduced();
            postResult("", text, true);
            m_highestFinalID = std::max(m_highestFinalID, r.SentenceID);
            return;
        }
        if (r.SentenceID > 0 && r.SentenceID <= m_highestFinalID) return;

        std::string cut;
        auto [c, released] = m_cutoff->Check(text, now);
        if (released && !c.empty()) {
            // Move past the cut and the blanks that preceded it since the previous cut.
            std::u32string runes = core::utf8::toRunes(text);
            std::size_t consumed = std::min(m_cutoff->consumedRunes(), runes.size());
            std::size_t blanks = 0;
            while (consumed + blanks < runes.size() && core::isSpace(runes[consumed + blanks])) ++blanks;
            m_cutoff->setConsumedRunes(consumed + blanks + core::utf8::runeCount(c));
            m_cutoff->clearCandidate();
            if (auto cs = contextSettings(); cs.enabled) m_d.engine.NoteRecognizedSentence(c, cs.maxSentences);
            m_d.intake.countFinalProduced();
            cut = c;
        }
        std::string live;
        std::size_t consumed = m_cutoff->consumedRunes();
        if (core::utf8::runeCount(text) >= consumed) {
            std::string rest(core::trim(std::string_view(text).substr(core::utf8::byteOffsetOfRune(text, consumed))));
            if (!rest.empty()) {
                auto [held, ok] = m_guard->Filter(rest, now);
                if (ok) live = held;
            }
        }
        if (!cut.empty() || !live.empty()) postResult(cut, live, false);
    }

    // A final (text in live, final set) or an interim with an optional cut.
    void postResult(std::string cut, std::string text, bool final) {
        RecognitionIntake& intake = m_d.intake;
        std::string name = m_d.shortName;
        std::string lang = m_lang;
        m_d.ui.post("ds_asr_result", [&intake, name, lang, cut, text, final] {
            if (final) {
                intake.applyASRResult(name, lang, text, true);
                intake.countFinalApplied();
                return;
            }
            if (!cut.empty()) {
                intake.applyASRResult(name + "（标点强制断句）", lang, cut, true);
                intake.countFinalApplied();
            }
            if (!text.empty()) intake.applyASRResult(name, lang, text, false);
        });
    }

    void postConnected() {
        RecognitionConsole& console = m_d.console;
        std::string name = m_d.shortName;
        m_d.ui.post("ds_asr_connected", [&console, name] {
            console.setASRLabel(name + "：识别中");
            console.setStatusLabel("状态：" + name + " 已连接");
        });
    }

    void postError(const core::Error& err) {
        RecognitionConsole& console = m_d.console;
        std::string name = m_d.shortName;
        std::string text = err.text();
        m_d.ui.post("ds_asr_error", [&console, name, text] {
            console.setASRLabel(name + "：异常");
            console.setStatusLabel("状态：" + name + " 错误 - " + text);
        });
    }

    void postAuthFailed() {
        RecognitionConsole& console = m_d.console;
        std::string name = m_d.shortName;
        m_d.ui.post("ds_asr_auth_failed", [&console, name] {
            console.stopAfterAuthFailure(name + "：鉴权失败",
                                         "状态：" + name + " 鉴权失败——该区域的 API Key 无效或未开通此模型，已停止重连。");
        });
    }

    void postReconnect(Millis backoff) {
        RecognitionConsole& console = m_d.console;
        std::string label = fmt::format("{}：连接中断，{} 后重连...", m_d.shortName, formatBackoff(backoff));
        m_d.ui.post("ds_asr_reconnect", [&console, label] { console.setASRLabel(label); });
    }

    core::ContextPtr m_ctx;
    const DashScopeRunnerDeps& m_d;
    std::unique_ptr<PunctuationCutoff> m_cutoff;
    std::unique_ptr<StartGuard> m_guard;
    std::int64_t m_highestFinalID = 0;
    std::string m_lang;
    bool m_authFailed = false;
};

}  // namespace

void runDashScopeASRSession(const core::ContextPtr& ctx, const DashScopeRunnerDeps& deps) {
    DashScopeRunner(ctx, deps).run();
}

}  // namespace orvanta::asr
