// The DashScope inference engine's session task and its commit policy.
#include <algorithm>

#include "asr/session_runner.hpp"
#include "asr/session_runners.hpp"
#include "core/strings.hpp"
#include "core/utf8.hpp"

namespace orvanta::asr {

namespace {

constexpr std::string_view kResultTask = "ds_asr_result";
constexpr std::string_view kCutSourceSuffix = "（标点强制断句）";

}  // namespace

SentenceCutPolicy::SentenceCutPolicy(std::string shortName, SentenceRules& rules, core::Clock& clock,
                                     NoteSentence note, ContextSettings contextSettings)
    : m_name(std::move(shortName)),
      m_rules(rules),
      m_clock(clock),
      m_note(std::move(note)),
      m_contextSettings(std::move(contextSettings)) {}

void SentenceCutPolicy::begin(std::string_view) {
    // The cut-off and guard settings are read once per recognition session.
    m_cutoff = m_rules.makeCutoff();
    m_guard = m_rules.makeGuard();
}

void SentenceCutPolicy::sessionStarted(std::string_view sourceLang) {
    if (!m_cutoff) begin(sourceLang);
    m_cutoff->reset();
    m_guard->rearm();
    m_highestFinalID = 0;
    // The results of this engine session carry the language it was started with.
    m_lang = std::string(sourceLang);
}

void SentenceCutPolicy::noteSentence(std::string_view sentence) {
    // Read at each use: a change saved in the settings window applies at once.
    RecognitionContextSettings cs = m_contextSettings ? m_contextSettings() : RecognitionContextSettings{};
    if (cs.enabled && m_note) m_note(sentence, cs.maxSentences);
}

ResultEffects SentenceCutPolicy::handle(const QwenRealtimeResult& r) {
    ResultEffects fx;
    fx.task = kResultTask;
    fx.language = m_lang;
    std::string text(core::trim(r.Text));
    if (text.empty()) return {};
    auto now = m_clock.now();
    if (r.IsFinal) {
        // The final ends the sentence: the next interim text belongs to a new one.
        m_cutoff->reset();
        m_guard->rearm();
        noteSentence(text);
        m_highestFinalID = std::max(m_highestFinalID, r.SentenceID);
        fx.committed = SourceText{m_name, text};
        return fx;
    }
    // Late interim text of a sentence that is already final.
    if (r.SentenceID > 0 && r.SentenceID <= m_highestFinalID) return {};

    auto [cut, released] = m_cutoff->Check(text, now);
    if (released && !cut.empty()) {
        // Move past the cut and the blanks that preceded it since the previous cut, so the live
        // text and the next cut begin after it.
        std::u32string runes = core::utf8::toRunes(text);
        std::size_t consumed = std::min(m_cutoff->consumedRunes(), runes.size());
        std::size_t blanks = 0;
        while (consumed + blanks < runes.size() && core::isSpace(runes[consumed + blanks])) ++blanks;
        m_cutoff->setConsumedRunes(consumed + blanks + core::utf8::runeCount(cut));
        m_cutoff->clearCandidate();
        noteSentence(cut);
        fx.committed = SourceText{m_name + std::string(kCutSourceSuffix), cut};
    }
    std::size_t consumed = m_cutoff->consumedRunes();
    if (core::utf8::runeCount(text) >= consumed) {
        std::string rest(core::trim(std::string_view(text).substr(core::utf8::byteOffsetOfRune(text, consumed))));
        if (!rest.empty()) {
            auto [held, ok] = m_guard->Filter(rest, now);
            if (ok && !held.empty()) fx.live = SourceText{m_name, held};
        }
    }
    if (!fx.posts()) return {};
    return fx;
}

void runDashScopeASRSession(const core::ContextPtr& ctx, const DashScopeRunnerDeps& d) {
    InferenceSessionEngine& engine = d.engine;
    SentenceCutPolicy policy(
        d.shortName, d.rules, d.clock,
        [&engine](std::string_view sentence, int maxSentences) { engine.NoteRecognizedSentence(sentence, maxSentences); },
        d.contextSettings);
    const std::string& name = d.shortName;
    RunnerStyle style{
        .taskPrefix = "ds_asr",
        .name = name,
        .reconnectStatus = false,
        .authFailedStatus =
            [name](const std::string&) {
                return "状态：" + name + " 鉴权失败——该区域的 API Key 无效或未开通此模型，已停止重连。";
            },
        .announcesConnection = true,
        .endsRecognition = true,
    };
    runRecognitionSession(ctx, {engine, policy, style, d.intake, d.console, d.ui, d.clock, d.sessionSeq, d.restarted,
                                [&engine] { return engine.finishing(); }});
}

}  // namespace orvanta::asr
