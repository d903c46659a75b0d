/*
 * Builds the recognition settings forms for the Qwen and DashScope engines, wraps them in windows
 * and opens the one that suits the selected engine. A form fills its fields from a settings record
 * that it holds by reference, so a save changes the caller's record and not a copy. Saving runs in
 * a fixed order: parse and check the input, update the record, write the file, call the live
 * setters, then run onSaved, which restarts recognition if it is running. A rejected field returns
 * before the record is touched. The live setters are plain functions gathered from the engine when
 * the window is built, and are left empty where there is no engine to receive a value.
 */
#include "console/recognition/asr_settings_windows.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "asr/dashscope_inference_engine.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include "core/strings.hpp"
#include "display/windows/toggle_window_manager.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"

namespace orvanta::console {

namespace {

// std::from_chars rejects a leading '+', so one is removed here: "+5" becomes "5". A lone "+" and
// doubled signs such as "+-5" are left as they are, so the parse fails on them instead of reading
// -5.
std::string_view withoutPlus(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    return text;
}

std::shared_ptr<kit::Entry> newEntry(std::string placeholder, std::string text) {
    auto e = std::make_shared<kit::Entry>(kit::EntryKind::SingleLine);
    e->SetPlaceholder(std::move(placeholder));
    e->SetText(std::move(text));
    return e;
}

std::string entryText(const std::shared_ptr<kit::Entry>& e) { return std::string(core::trim(e->GetText())); }

}  // namespace

// Reads the number without regard to locale. from_chars also accepts "nan" and "inf", so callers
// must range-check the result in a way that NaN fails.
std::optional<double> parseDecimal(std::string_view text) {
    text = withoutPlus(text);
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it can't use and still reports success, so "0.3x" is
    // caught only by comparing the end pointer.
    if (ptr != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return std::nullopt;
    if (ec != std::errc()) return std::nullopt;
    return v;
}

// "350.5" gives nothing, because parsing stops at the dot. The result is wider than int so that
// callers can reject large input before they narrow it.
std::optional<long long> parseDecimalInt(std::string_view text) {
    text = withoutPlus(text);
    if (text.empty()) return std::nullopt;
    long long v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// Called without a precision, to_chars picks the fewest digits that read back as the same double,
// so opening and saving a form does not shift a stored value. The buffer has ample room for that
// form.
std::string shortestDecimal(double v) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return fmt::format("{}", v);
    return std::string(buf, ptr);
}

// Silence goes through the console wrapper, the threshold straight to the real engine, which may
// be absent while the wrapper exists. The setters hold raw pointers, so both engines must outlive
// them.
QwenLiveSettings qwenLiveSettingsOf(ConsoleQwenEngine* engine) {
    QwenLiveSettings live;
    if (!engine) return live;
    live.setSilenceDurationMS = [engine](int ms, std::string_view lang) { return engine->SetSilenceDurationMS(ms, lang); };
    if (auto* real = engine->realEngine()) {
        live.setVADThreshold = [real](double t, std::string_view lang) { return real->SetVADThreshold(t, lang); };
    }
    return live;
}

// A missing wrapper and a missing real engine have the same result: all setters stay empty and a
// save skips the live step. The captured pointer is not looked up again later.
DashScopeLiveSettings dashScopeLiveSettingsOf(ConsoleInferenceEngine* engine) {
    DashScopeLiveSettings live;
    auto* real = engine ? engine->realEngine() : nullptr;
    if (!real) return live;
    live.setMaxSentenceSilenceMS = [real](int ms) { real->SetMaxSentenceSilenceMS(ms); };
    live.setMultiThresholdMode = [real](bool on) { real->SetMultiThresholdMode(on); };
    live.setSpeechNoiseThreshold = [real](std::optional<double> t) { real->SetSpeechNoiseThreshold(t); };
    return live;
}

// ---- Qwen ----

QwenAsrConfigForm::QwenAsrConfigForm(Deps deps) : m_d(std::move(deps)) {
    const auto& r = m_d.record;
    // An unset value is shown as an empty field rather than as a default. Saving it unchanged is
    // refused, since both fields need a number.
    m_threshold = newEntry("例如：0.3（范围 0.0 - 1.0）", r.VADThreshold ? shortestDecimal(*r.VADThreshold) : "");
    m_silence = newEntry("例如：350（单位：毫秒）", r.SilenceDurationMS ? std::to_string(*r.SilenceDurationMS) : "");
    // The handler holds a bare this, so the form has to live at least as long as the button can be
    // pressed.
    m_save = std::make_shared<kit::Button>("保存配置", [this] { save(); });
    m_save->SetImportance(kit::Importance::High);
    auto top = kit::NewVBox({std::make_shared<kit::Label>("设置 Qwen3-ASR 的识别参数")});
    auto form = kit::NewForm({{"语音活动检测阈值", m_threshold}, {"静音判定时长(毫秒)", m_silence}});
    m_content = kit::NewBorder(top, kit::NewHBox({m_save}), nullptr, nullptr, {form});
}

void QwenAsrConfigForm::status(std::string text) const {
    if (m_d.onStatus) m_d.onStatus(std::move(text));
}

void QwenAsrConfigForm::save() {
    const std::string fail = "状态：ASR识别配置保存失败 - ";
    const auto threshold = parseDecimal(entryText(m_threshold));
    if (!threshold) return status(fail + "语音活动检测阈值格式无效");
    // Written as a negated range so that NaN is refused too: its comparisons are false, which
    // makes the whole condition true. Testing for below 0 or above 1 would let it through.
    if (!(*threshold >= 0 && *threshold <= 1)) return status(fail + "语音活动检测阈值需在 0 到 1 之间");
    const auto silence = parseDecimalInt(entryText(m_silence));
    // The upper bound guards the cast below: 3000000000 parses as a long long but does not fit in
    // an int.
    if (!silence || *silence <= 0 || *silence > std::numeric_limits<int>::max())
        return status(fail + "静音判定时长需为正整数");
    const int silenceMS = static_cast<int>(*silence);

    m_d.record.VADThreshold = *threshold;
    m_d.record.SilenceDurationMS = silenceMS;
    // The write is given the updated record, so the assignments must come first. If it fails,
    // neither the live engine nor onSaved is reached.
    if (auto st = asr::SaveQwenRealtimeKeys(m_d.path, m_d.record, asr::kQwenTurnKeys); !st) return status(fail + st.error().text());

    // The language is asked for at save time, so the setters get the current one even if it
    // changed while the window was open. Without a callback it is an empty string.
    const std::string lang = m_d.speakerLanguage ? m_d.speakerLanguage() : std::string();
    // From here on the file is already written, so the messages say that only the live step
    // failed. A refused threshold also skips the silence setter and onSaved.
    if (m_d.live.setVADThreshold) {
        if (auto st = m_d.live.setVADThreshold(*threshold, lang); !st)
            return status("状态：ASR识别配置已保存，但实时应用阈值失败 - " + st.error().text());
    }
    if (m_d.live.setSilenceDurationMS) {
        if (auto st = m_d.live.setSilenceDurationMS(silenceMS, lang); !st)
            return status("状态：ASR识别配置已保存，但实时应用静音时长失败 - " + st.error().text());
    }
    if (m_d.onSaved) m_d.onSaved();
    // The threshold is rounded for display only: 0.333 shows as 0.33, while the record keeps the
    // full value.
    status(fmt::format("状态：ASR识别配置已保存 (阈值 {:.2f}, 静音 {}ms)，正在应用到当前识别会话", *threshold, silenceMS));
}

// ---- DashScope ----

DashScopeAsrConfigForm::DashScopeAsrConfigForm(Deps deps) : m_d(std::move(deps)) {
    const auto& r = m_d.record;
    // Here zero or less stands for unset and gives an empty field; the noise threshold below is
    // optional instead, so a stored 0 is shown as "0".
    m_silence = newEntry("例如：300（单位：毫秒，范围 200-6000）",
                         r.MaxSentenceSilenceMS > 0 ? std::to_string(r.MaxSentenceSilenceMS) : "");
    m_multi = std::make_shared<kit::Check>("多阈值模式（防止 VAD 把句子切得过长）");
    m_multi->SetChecked(r.MultiThresholdMode);
    m_noise = newEntry("例如：-0.2（范围 -1.0 到 1.0，留空表示不下发该参数）",
                       r.SpeechNoiseThreshold ? shortestDecimal(*r.SpeechNoiseThreshold) : "");
    m_context = std::make_shared<kit::Check>("上下文增强（自动把最近识别结果回喂给模型，提升专有名词连贯性）");
    m_context->SetChecked(r.ContextEnabled);
    m_sentences = newEntry("例如：5（最多保留几句，服务端上限 5 句）",
                           r.ContextMaxSentences > 0 ? std::to_string(r.ContextMaxSentences) : "");
    m_save = std::make_shared<kit::Button>("保存配置", [this] { save(); });
    m_save->SetImportance(kit::Importance::High);

    auto note = std::make_shared<kit::Label>(
        "语义断句（VAD / 语义断句切换）在主界面「断句模式」下拉框里单独调整，这里不重复。以下参数下一次识别会话生效——"
        "保存后如果识别正在运行，会自动断开重连一次，几秒内即可用上新参数。");
    note->SetWrapping(kit::Wrapping::Word);
    auto top = kit::NewVBox({std::make_shared<kit::Label>("设置 Qwen-Audio-3.0 / Fun-ASR 的识别参数"), note});
    auto form = kit::NewForm({{"静音判定时长(毫秒)", m_silence},
                              {"", m_multi},
                              {"人声/噪音判定阈值", m_noise},
                              {"", m_context},
                              {"上下文保留句数", m_sentences}});
    m_content = kit::NewBorder(top, kit::NewHBox({m_save}), nullptr, nullptr, {form});
}

void DashScopeAsrConfigForm::status(std::string text) const {
    if (m_d.onStatus) m_d.onStatus(std::move(text));
}

void DashScopeAsrConfigForm::save() {
    const std::string fail = "状态：ASR识别配置保存失败 - ";
    const auto silence = parseDecimalInt(entryText(m_silence));
    // The range check also guarantees that the cast to int keeps the value; 199 and 6001 are both
    // refused.
    if (!silence || *silence < 200 || *silence > 6000) return status(fail + "静音判定时长需为 200-6000 之间的整数");
    const int silenceMS = static_cast<int>(*silence);

    // An empty noise field is valid and stays nullopt, which replaces any earlier threshold in the
    // record and is passed on to the live engine as "no value".
    std::optional<double> noise;
    if (const std::string text = entryText(m_noise); !text.empty()) {
        noise = parseDecimal(text);
        if (!noise || !(*noise >= -1 && *noise <= 1))
            return status(fail + "人声/噪音判定阈值需在 -1.0 到 1.0 之间，或留空");
    }
    // An empty sentence count means something else than an empty noise field: the record keeps the
    // count it had.
    std::optional<int> sentences;
    if (const std::string text = entryText(m_sentences); !text.empty()) {
        const auto n = parseDecimalInt(text);
        if (!n || *n <= 0 || *n > std::numeric_limits<int>::max()) return status(fail + "上下文保留句数需为正整数");
        sentences = static_cast<int>(*n);
    }
    const bool multi = m_multi->Checked();

    auto& r = m_d.record;
    r.MaxSentenceSilenceMS = silenceMS;
    r.MultiThresholdMode = multi;
    r.SpeechNoiseThreshold = noise;
    r.ContextEnabled = m_context->Checked();
    if (sentences) r.ContextMaxSentences = *sentences;
    // The context settings have no live setter, so this callback is their way to the running side.
    // It runs before the file write and therefore also when that write fails.
    if (m_d.recordStored) m_d.recordStored(r);
    if (auto st = asr::SaveDashScopeInferenceKeys(m_d.path, r, asr::kDashScopeTuningKeys); !st) return status(fail + st.error().text());

    // These setters return nothing, so unlike in the Qwen form no live failure can be reported
    // here.
    if (m_d.live.setMaxSentenceSilenceMS) m_d.live.setMaxSentenceSilenceMS(silenceMS);
    if (m_d.live.setMultiThresholdMode) m_d.live.setMultiThresholdMode(multi);
    if (m_d.live.setSpeechNoiseThreshold) m_d.live.setSpeechNoiseThreshold(noise);
    if (m_d.onSaved) m_d.onSaved();
    status(fmt::format("状态：ASR识别配置已保存 (静音 {}ms)，正在应用到当前识别会话", silenceMS));
}

// ---- windows ----

namespace {

// Returns null if there is no window factory or it yields no window; the form is then released
// with its last pointer. The content alone does not own the form, hence the capture in the closed
// handler.
template <class Form>
std::shared_ptr<kit::Window> windowAround(const NewWindowFn& newWindow, std::string title, kit::SizeF size,
                                          std::shared_ptr<Form> form) {
    if (!newWindow) return nullptr;
    auto w = newWindow(std::move(title));
    if (!w) return nullptr;
    w->Resize(size);
    w->SetContent(form->content());
    // The form's handlers refer to it: it lives until the window is gone.
    w->SetOnClosed([form] {});
    return w;
}

}  // namespace

std::shared_ptr<kit::Window> createQwen3ASRConfigWindow(const NewWindowFn& newWindow, QwenAsrConfigForm::Deps deps) {
    return windowAround(newWindow, "ASR识别配置 (Qwen3-ASR)", {520, 260},
                        std::make_shared<QwenAsrConfigForm>(std::move(deps)));
}

std::shared_ptr<kit::Window> createDashScopeASRConfigWindow(const NewWindowFn& newWindow,
                                                            DashScopeAsrConfigForm::Deps deps) {
    return windowAround(newWindow, "ASR识别配置 (Qwen-Audio-3.0 / Fun-ASR)", {560, 400},
                        std::make_shared<DashScopeAsrConfigForm>(std::move(deps)));
}

// Any ID that is not a DashScope one gets the Qwen window. The callbacks keep a reference to
// engines, which must outlive the window.
std::shared_ptr<kit::Window> createASRRecognitionConfigWindow(const NewWindowFn& newWindow, std::string_view engineID,
                                                              AsrEngines& engines,
                                                              std::function<std::string()> speakerLanguage,
                                                              std::function<void()> onSaved, StatusFn onStatus) {
    if (isDashScopeEngineID(engineID)) {
        // The empty braces are the path. The record is engines.dashScopeASRSettings itself, so
        // setDashScopeASRSettings is handed a reference to that same object, already changed.
        // speakerLanguage is not used on this branch.
        return createDashScopeASRConfigWindow(
            newWindow, {engines.dashScopeASRSettings, dashScopeLiveSettingsOf(engines.dashScopeEngine()),
                        std::move(onSaved), std::move(onStatus), {},
                        [&engines](const asr::DashScopeInferenceFileConfig& cfg) {
                            engines.setDashScopeASRSettings(cfg);
                        }});
    }
    // The saved silence outlives the restart that the save brings about.
    auto saved = [&engines, onSaved = std::move(onSaved)] {
        // Runs before onSaved because that call may start the restart. The save has just set the
        // silence, so the 0 applies only to a record without one.
        engines.noteOperatorQwenSilence(engines.qwenASRSettings.SilenceDurationMS.value_or(0));
        if (onSaved) onSaved();
    };
    return createQwen3ASRConfigWindow(newWindow, {engines.qwenASRSettings, qwenLiveSettingsOf(engines.qwenEngine()),
                                                  std::move(speakerLanguage), std::move(saved), std::move(onStatus),
                                                  {}});
}

void AsrSettingsWindows::toggleASRRecognitionConfigWindow() {
    // Read once and captured by value below, so the availability check and the window that gets
    // built refer to the same engine.
    const std::string id = m_d.engines.engineID();
    if (isDashScopeEngineID(id)) {
        if (!m_d.engines.dashScopeEngine()) {
            m_d.statusLabel.SetText("状态：当前选中的 ASR 引擎未启用，识别配置不可用");
            return;
        }
    } else if (!m_d.engines.qwenEngine()) {
        m_d.statusLabel.SetText("状态：Qwen3 ASR 未启用，识别配置不可用");
        return;
    }
    m_d.manager.Toggle(std::function<kit::WindowPtr()>([this, id] {
        auto onSaved = [this] {
            // With recognition stopped nothing is restarted. Both the query and the restart slot
            // may be unset, so each is tested before it is called.
            if (m_d.asrRunning && m_d.asrRunning() && !m_d.restartASR.empty()) m_d.restartASR();
        };
        StatusFn onStatus = [this](std::string text) {
            // The text reaches the label through a posted UI task. The task refers to this object,
            // which must still exist when it runs.
            m_d.ui.post("asr_recognition_config_status",
                        [this, text = std::move(text)] { m_d.statusLabel.SetText(text); });
        };
        return createASRRecognitionConfigWindow(m_d.newWindow, id, m_d.engines, m_d.currentSourceLang, onSaved,
                                                onStatus);
    }));
}

}  // namespace orvanta::console
