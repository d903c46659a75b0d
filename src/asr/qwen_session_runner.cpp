#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "asr/session_runners.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"
#include "dashscope/region.hpp"

namespace orvanta::asr {

namespace {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

constexpr Millis kInitialBackoff = 500ms;
constexpr Millis kMaxBackoff = 15s;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string afterPrefix(std::string_view s, std::string_view prefix) {
    return std::string(core::trim(s.substr(prefix.size())));
}

class QwenRunner {
public:
    QwenRunner(const core::ContextPtr& ctx, const QwenRunnerDeps& d) : m_ctx(ctx), m_d(d) {}

    void run() {
        std::string lang = m_d.console.currentSourceLang();
        QwenProfileValues profile = m_d.console.currentDisplayProfile();
        int silence = profile.silenceDurationMs < 1 ? 700 : profile.silenceDurationMs;
        m_timeoutMinRunes = profile.forceMinRunes < 1 ? 2 : profile.forceMinRunes;
        m_maxInterim = Millis(profile.maxInterimDurationMs < 1 ? 3500 : profile.maxInterimDurationMs);
        (void)m_d.engine.SetSilenceDurationMS(silence, lang);
        Millis backoff = kInitialBackoff;

        for (;;) {
            auto out = m_d.engine.Start(m_ctx, lang);
            m_d.intake.markASRSessionStarted();
            resetUtterance();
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
                            postAuthFailed();
                            return;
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
            // Results the ended session still holds are delivered before reconnecting, so the last
            // words of a dropped session are never lost.
            for (auto& r : out->drainResults()) {
                if (m_ctx->done()) return;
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
    void resetUtterance() {
        m_lastCommit.reset();
        m_forcedOffset = 0;
        m_preCommitted.clear();
    }

    void handle(const QwenRealtimeResult& r) {
        std::string full = m_d.intake.normalizeASRRecognizedText(r.IsFinal ? r.Text : r.Text + r.Stash);
        if (full.empty()) return;
        if (r.IsFinal) {
            m_d.intake.countFinalProduced();
            postFinalKind("qwen_asr_result_final", r.Language, full, std::nullopt);
            resetUtterance();
            return;
        }
        auto now = m_d.clock.now();
        forcedCommit(r, now);
        std::optional<std::string> candidate = strip(r, full);
        if (!candidate) return;
        if (!candidate->empty() && m_lastCommit && now - *m_lastCommit >= m_maxInterim &&
            core::utf8::runeCount(*candidate) >= static_cast<std::size_t>(m_timeoutMinRunes)) {
            // The candidate is the tail of the full text: what is now committed ends where the full
            // text ends, and later interim text is compared from there.
            m_forcedOffset = core::utf8::runeCount(full);
            m_d.intake.countFinalProduced();
            postFinalKind("qwen_asr_result_interim_timeout_commit", r.Language, *candidate,
                          m_d.intake.normalizeASRRecognizedText(r.Stash));
            m_lastCommit = now;
            m_preCommitted = *candidate;
            return;
        }
        if (!core::trim(*candidate).empty()) m_d.intake.queueASRLiveUpdate("qwen_asr_result", r.Language, *candidate);
    }

    void forcedCommit(const QwenRealtimeResult& r, core::SteadyTime now) {
        std::u32string settled = core::utf8::toRunes(m_d.intake.normalizeASRRecognizedText(r.Text));
        if (settled.empty()) return;
        m_forcedOffset = std::min(m_forcedOffset, settled.size());
        if (settled.size() <= m_forcedOffset) return;
        QwenProfileValues p = m_d.console.currentDisplayProfile();
        int spacingMs = p.forceCommitMs < 1 ? 900 : (p.forceCommitMs < 150 ? 150 : p.forceCommitMs);
        int minRunes = p.forceMinRunes < 1 ? 2 : p.forceMinRunes;
        std::size_t fresh = settled.size() - m_forcedOffset;
        bool due = fresh >= static_cast<std::size_t>(minRunes) &&
                   (!m_lastCommit || now - *m_lastCommit >= Millis(spacingMs));
        if (!due) return;
        std::string piece(core::trim(core::utf8::fromRunes(std::u32string_view(settled).substr(m_forcedOffset))));
        if (piece.empty()) return;
        m_d.intake.countFinalProduced();
        postFinalKind("qwen_asr_result_interim_commit", r.Language, piece, std::string(core::trim(r.Stash)));
        m_lastCommit = now;
        m_preCommitted = piece;
        m_forcedOffset = settled.size();
    }

    // The live candidate, or nullopt when the result is dropped.
    std::optional<std::string> strip(const QwenRealtimeResult& r, const std::string& full) {
        if (!m_preCommitted.empty()) {
            if (startsWith(full, m_preCommitted)) {
                std::string rest = afterPrefix(full, m_preCommitted);
                if (rest.empty()) return std::nullopt;
                return rest;
            }
            if (m_forcedOffset > 0) {
                if (core::utf8::runeCount(full) > m_forcedOffset)
                    return std::string(full.substr(core::utf8::byteOffsetOfRune(full, m_forcedOffset)));
                return std::string(core::trim(r.Stash));
            }
            return full;
        }
        std::string canonical = core::replaceAll(m_d.intake.canonicalSourceText(), "\u200b", "");
        std::string live(core::trim(m_d.intake.liveSourceText()));
        if (!canonical.empty() && startsWith(full, canonical)) {
            std::string rest = afterPrefix(full, canonical);
            if (rest.empty()) return std::nullopt;
            return rest;
        }
        if (!canonical.empty() && core::utf8::runeCount(canonical) < core::utf8::runeCount(full)) {
            std::string tail = m_d.intake.trimTrailingTextWindowPreferBoundary(canonical, 240);
            if (!tail.empty() && startsWith(full, tail)) {
                std::string rest = afterPrefix(full, tail);
                if (rest.empty()) return std::nullopt;
                return rest;
            }
        }
        if (canonical.empty() && !live.empty() && startsWith(full, live)) {
            std::string rest = afterPrefix(full, live);
            if (rest.empty()) return std::nullopt;
            return rest;
        }
        return full;
    }

    void postFinalKind(std::string name, std::string language, std::string text, std::optional<std::string> snapshot) {
        RecognitionIntake& intake = m_d.intake;
        m_d.ui.post(name, [&intake, name, language, text, snapshot] {
            intake.applyASRResult(name, language, text, true);
            if (snapshot && !snapshot->empty()) intake.applyASRLiveSnapshot(*snapshot);
            intake.countFinalApplied();
        });
    }

    void postError(const core::Error& err) {
        RecognitionConsole& console = m_d.console;
        std::string text = err.text();
        m_d.ui.post("qwen_asr_error", [&console, text] {
            console.setASRLabel("Qwen3 ASR：异常");
            console.setStatusLabel("状态：Qwen3 ASR 错误 - " + text);
        });
    }

    void postAuthFailed() {
        RecognitionConsole& console = m_d.console;
        std::string label = dashscope::Label(m_d.console.currentDashScopeRegion());
        m_d.ui.post("qwen_asr_auth_failed", [&console, label] {
            console.stopAfterAuthFailure(
                "Qwen3 ASR：鉴权失败",
                "状态：Qwen3 ASR 鉴权失败（区域：" + label +
                    "）——该区域的 API Key 无效或未开通所用模型，已停止重连。请在设置中改用可用区域，或更新该区域的 API Key。");
        });
    }

    void postReconnect(Millis backoff) {
        RecognitionConsole& console = m_d.console;
        std::string delay = formatBackoff(backoff);
        m_d.ui.post("qwen_asr_reconnect", [&console, delay] {
            console.setASRLabel(fmt::format("Qwen3 ASR：连接中断，{} 后重连...", delay));
            console.setStatusLabel("状态：Qwen3 ASR 连接中断，正在自动重连...");
        });
    }

    core::ContextPtr m_ctx;
    const QwenRunnerDeps& m_d;
    int m_timeoutMinRunes = 2;
    Millis m_maxInterim{3500};
    std::optional<core::SteadyTime> m_lastCommit;
    std::size_t m_forcedOffset = 0;
    std::string m_preCommitted;
};

}  // namespace

void runQwenASRSession(const core::ContextPtr& ctx, const QwenRunnerDeps& deps) { QwenRunner(ctx, deps).run(); }

}  // namespace orvanta::asr
