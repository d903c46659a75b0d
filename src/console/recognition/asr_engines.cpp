/*
 * Adapts two recognisers to the console's engine interfaces, looks engine choices up by id or
 * label, and brings the engines up at start. Set-up runs in a fixed order: the Qwen file, the
 * inference engine, then one region for recogniser and translator, and only then the selects,
 * because they show what was built. An engine whose file fails to load or is disabled is not
 * built, and a choice is available only if its engine pointer is set. The id, region, display name
 * and context settings are accessed under m_mu, and their getters return copies.
 */
#include "console/recognition/asr_engines.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "asr/dashscope_inference_engine.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "dashscope/region.hpp"
#include "textfix/mojibake.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {

namespace {

// Owns the real engine and forwards to it; the pointer from realEngine() is valid only as long as
// the adapter lives.
class QwenEngineAdapter final : public ConsoleQwenEngine {
public:
    explicit QwenEngineAdapter(asr::QwenRealtimeConfig cfg) : m_engine(std::move(cfg)) {
        // Speaker languages mis-decoded on their way in are repaired before they are mapped.
        m_engine.setTextRepair([](std::string_view text) { return textfix::FixMojibake(text); });
    }
    std::shared_ptr<asr::RecognitionOutput> Start(const core::ContextPtr& ctx, std::string sourceLang) override {
        return m_engine.Start(ctx, std::move(sourceLang));
    }
    core::Status SetSilenceDurationMS(int ms, std::string_view sourceLang) override {
        return m_engine.SetSilenceDurationMS(ms, sourceLang);
    }
    bool Feed(std::string_view pcm) override { return m_engine.Feed(pcm); }
    void UpdateRegion(std::string_view region) override { m_engine.UpdateRegion(region); }
    std::string apiKey() const override { return m_engine.config().APIKey; }
    asr::QwenRealtimeEngine* realEngine() override { return &m_engine; }

private:
    asr::QwenRealtimeEngine m_engine;
};

class InferenceEngineAdapter final : public ConsoleInferenceEngine {
public:
    explicit InferenceEngineAdapter(asr::DashScopeInferenceConfig cfg) : m_engine(std::move(cfg)) {}
    std::shared_ptr<asr::RecognitionOutput> Start(const core::ContextPtr& ctx, std::string sourceLang) override {
        return m_engine.Start(ctx, std::move(sourceLang));
    }
    void NoteRecognizedSentence(std::string_view sentence, int maxSentences) override {
        m_engine.NoteRecognizedSentence(sentence, maxSentences);
    }
    bool Feed(std::string_view pcm) override { return m_engine.Feed(pcm); }
    void Stop() override { m_engine.Stop(); }
    bool finishing() const override { return m_engine.finishing(); }
    void SetModel(std::string_view model) override { m_engine.SetModel(model); }
    std::string Model() const override { return m_engine.Model(); }
    void UpdateHotwords(const std::vector<std::string>& hotwords) override { m_engine.UpdateHotwords(hotwords); }
    void SetSemanticPunctuation(bool on) override { m_engine.SetSemanticPunctuation(on); }
    bool SemanticPunctuationEnabled() const override { return m_engine.SemanticPunctuationEnabled(); }
    std::string apiKey() const override { return m_engine.config().APIKey; }
    asr::DashScopeInferenceEngine* realEngine() override { return &m_engine; }

private:
    asr::DashScopeInferenceEngine m_engine;
};

// Calling an empty std::function throws, so optional callbacks go through this.
void call(const std::function<void()>& fn) {
    if (fn) fn();
}

}  // namespace

std::string asrEngineLabelToID(std::string_view label) {
    const asr::EngineChoice* c = asr::findEngineChoiceByLabel(label);
    return c ? std::string(c->id) : std::string();
}

std::string asrEngineIDToLabel(std::string_view id) {
    const asr::EngineChoice* c = asr::findEngineChoice(id);
    return c ? std::string(c->selectLabel) : std::string();
}

// Unlike the other text lookups, an unknown id gives a fixed name instead of an empty string, so
// the result can be shown as it is.
std::string asrEngineLabelName(std::string_view id) {
    const asr::EngineChoice* c = asr::findEngineChoice(id);
    return std::string(c ? c->labelName : asr::kNoEngineName);
}

// Empty both for an unknown id and for a choice that has no model of its own.
std::string dashScopeModelFor(std::string_view id) {
    const asr::EngineChoice* c = asr::findEngineChoice(id);
    return c ? std::string(c->model) : std::string();
}

bool isDashScopeEngineID(std::string_view id) {
    const asr::EngineChoice* c = asr::findEngineChoice(id);
    return c && c->kind == asr::EngineKind::DashScopeInference;
}

std::unique_ptr<ConsoleQwenEngine> makeQwenEngine(asr::QwenRealtimeConfig cfg) {
    return std::make_unique<QwenEngineAdapter>(std::move(cfg));
}

std::unique_ptr<ConsoleInferenceEngine> makeInferenceEngine(asr::DashScopeInferenceConfig cfg) {
    return std::make_unique<InferenceEngineAdapter>(std::move(cfg));
}

std::string AsrEngines::engineID() const {
    std::lock_guard lock(m_mu);
    return m_engineID;
}

void AsrEngines::setEngineID(std::string_view id) {
    std::lock_guard lock(m_mu);
    m_engineID = std::string(id);
}

// There is no default case, so a compiler that warns about unhandled enum values points here when
// a kind is added. A kind whose engine was not built yields null and so counts as unavailable.
asr::RecognitionEngine* AsrEngines::engineFor(asr::EngineKind kind) const {
    switch (kind) {
        case asr::EngineKind::QwenRealtime:
            return m_qwen.get();
        case asr::EngineKind::DashScopeInference:
            return m_dashScope.get();
        case asr::EngineKind::Sidecar:
            return m_sidecar.get();
    }
    return nullptr;
}

const asr::EngineChoice* AsrEngines::availableChoice(std::string_view id) const {
    const asr::EngineChoice* c = asr::findEngineChoice(id);
    return c && engineFor(c->kind) ? c : nullptr;
}

bool AsrEngines::asrEngineAvailable(std::string_view id) const { return availableChoice(id) != nullptr; }

std::string AsrEngines::currentDashScopeRegion() const {
    std::lock_guard lock(m_mu);
    return m_region;
}

void AsrEngines::setCurrentDashScopeRegion(std::string_view region) {
    std::lock_guard lock(m_mu);
    m_region = std::string(region);
}

std::string AsrEngines::asrEngineDisplayName() const {
    std::lock_guard lock(m_mu);
    return m_displayName;
}

asr::RecognitionContextSettings AsrEngines::recognitionContextSettings() const {
    std::lock_guard lock(m_mu);
    return m_contextSettings;
}

// Zero or a negative value means the operator has no setting of their own: the field becomes 0 and
// the saved flag false. The flag lets the next start tell the operator's choice from a number that
// merely stands in the file. While m_prefs is null, only the field changes.
void AsrEngines::noteOperatorQwenSilence(int ms) {
    operatorQwenSilenceMs = ms > 0 ? ms : 0;
    if (m_prefs) m_prefs->setBool(core::prefkeys::kQwenSilenceSaved, ms > 0);
}

void AsrEngines::forgetOperatorQwenSilence() {
    operatorQwenSilenceMs = 0;
    // Writes only when the flag is set, which spares the store a needless write.
    if (m_prefs && m_prefs->getBool(core::prefkeys::kQwenSilenceSaved)) m_prefs->setBool(core::prefkeys::kQwenSilenceSaved, false);
}

void AsrEngines::setDashScopeASRSettings(asr::DashScopeInferenceFileConfig cfg) {
    {
        std::lock_guard lock(m_mu);
        // Both values must be copied before cfg is moved from below. They are set together under
        // the lock so that a reader gets a pair from the same settings.
        m_contextSettings = {cfg.ContextEnabled, cfg.ContextMaxSentences};
    }
    dashScopeASRSettings = std::move(cfg);
}

// Carries one start-up over references to the engines and the dependencies, so it must not outlive
// the call that creates it.
struct AsrEnginesBuilder {
    AsrEngines& e;
    const AsrEnginesStartupDeps& d;

    void run() {
        // The labels' first state.
        d.asrLabel.SetText("ASR：未启动");
        {
            // The block ends before the status callback runs, so that callback may use the
            // getters, which take m_mu themselves. Clearing the region matters later: settleRegion
            // treats empty as not yet decided.
            std::lock_guard lock(e.m_mu);
            e.m_displayName = "未配置";
            e.m_engineID.clear();
            e.m_region.clear();
        }
        call(d.refreshASRStatusLine);

        e.m_prefs = &d.prefs;
        // Comes before loadDashScope, which takes the hot words from the Qwen settings, and before
        // settleRegion, which can fall back on the region stored here.
        loadQwen();
        // The silence the operator saved before this start still wins over the display profile's.
        if (!e.qwenLoadError && e.qwenASRSettings.SilenceDurationMS && d.prefs.getBool(core::prefkeys::kQwenSilenceSaved))
            e.operatorQwenSilenceMs = std::max(0, *e.qwenASRSettings.SilenceDurationMS);
        loadDashScope();
        // The region must be final before the next two steps copy it to the recogniser and the
        // translator.
        settleRegion();
        writeRegionToQwen();
        applyRegionToTranslation();

        // The server-region select.
        d.serverRegionSelect.SetOptions(
            {dashscope::Label(dashscope::kSingapore), dashscope::Label(dashscope::kBeijing)});
        d.serverRegionSelect.SetSelectedSilently(dashscope::Label(e.currentDashScopeRegion()));
        d.serverRegionSelect.Refresh();
        call(d.refreshASRStatusLine);

        // The engine id and the engine select: the operator's last choice while that engine still
        // exists, else the default. The select offers the choices whose engine was built.
        e.setEngineID(e.m_qwen ? asr::kEngineQwen : asr::kEngineNone);
        if (std::string saved(core::trim(d.prefs.getString(core::prefkeys::kASREngine))); e.asrEngineAvailable(saved))
            e.setEngineID(saved);
        std::vector<std::string> options;
        for (const auto& choice : asr::engineChoices())
            if (e.engineFor(choice.kind)) options.emplace_back(choice.selectLabel);
        d.asrEngineSelect.SetOptions(options);
        if (!options.empty()) {
            // The id may name no built engine. With Qwen disabled, no usable saved choice and only
            // the inference engine built, it is kEngineNone, and the first offered choice is taken
            // instead.
            const asr::EngineChoice* choice = e.availableChoice(e.engineID());
            if (!choice) {
                // Going back from label to choice relies on select labels being unique in the
                // choice table; a shared label could pick another engine.
                choice = asr::findEngineChoiceByLabel(options.front());
                e.setEngineID(choice->id);
            }
            d.asrEngineSelect.SetSelectedSilently(std::string(choice->selectLabel));
            // A choice without a model leaves the inference engine on the one from its own
            // settings.
            if (!choice->model.empty() && e.m_dashScope) e.m_dashScope->SetModel(choice->model);
            d.asrLabel.SetText(std::string(choice->selectLabel) + "：就绪");
        }
        d.asrEngineSelect.Refresh();

        // The sentence-break select.
        d.punctuationModeSelect.SetOptions(
            {std::string(kPunctuationVADLabel), std::string(kPunctuationSemanticLabel)});
        if (d.onPunctuationModeSelected) d.punctuationModeSelect.SetOnChanged(d.onPunctuationModeSelected);
        if (d.syncPunctuationSelect) {
            d.syncPunctuationSelect();
        } else {
            // Without a sync callback the select shows the inference engine's mode, or the VAD
            // label when that engine was not built, and it is enabled only while a choice of that
            // kind is current.
            std::string id = e.engineID();
            bool semantic = e.m_dashScope && e.m_dashScope->SemanticPunctuationEnabled();
            d.punctuationModeSelect.SetSelectedSilently(
                std::string(semantic ? kPunctuationSemanticLabel : kPunctuationVADLabel));
            d.punctuationModeSelect.SetEnabled(isDashScopeEngineID(id) && e.m_dashScope);
            d.punctuationModeSelect.Refresh();
        }
    }

    void loadQwen() {
        auto loaded = asr::LoadQwenRealtimeConfig(d.qwenConfigPath);
        if (!loaded) {
            // The file stays as the operator left it: nothing writes a file that did not load.
            core::logf("[qwen-asr] load config: {}", loaded.error().text());
            // Default settings replace any earlier ones, and the stored error later blocks the hot
            // words, the saved silence and the region write.
            e.qwenASRSettings = {};
            e.qwenLoadError = loaded.error();
            return;
        }
        e.qwenASRSettings = *loaded;
        e.qwenLoadError.reset();
        // A disabled file still leaves its settings in place, so its hot words reach the inference
        // engine and its saved silence can be restored; only the engine, region and labels are
        // skipped.
        if (!e.qwenASRSettings.Enabled) return;
        e.m_qwen = d.makeQwen ? d.makeQwen(e.qwenASRSettings) : makeQwenEngine(e.qwenASRSettings);
        {
            std::lock_guard lock(e.m_mu);
            e.m_region = e.qwenASRSettings.CurrentRegion();
            e.m_displayName = "qwen3-asr-realtime";
        }
        d.asrLabel.SetText("Qwen3 ASR：就绪");
        call(d.refreshASRStatusLine);
    }

    void loadDashScope() {
        auto loaded = asr::LoadDashScopeInferenceConfig(d.dashScopeConfigPath);
        if (!loaded) {
            core::logf("[ds-inference] load config: {}", loaded.error().text());
            return;
        }
        if (!loaded->Enabled) return;
        e.setDashScopeASRSettings(*loaded);
        auto runtime = loaded->Runtime();
        e.m_dashScope = d.makeInference ? d.makeInference(runtime) : makeInferenceEngine(runtime);
        // The hot-word list lives only in asr_qwen.json and serves both engines.
        if (!e.qwenLoadError && e.qwenASRSettings.Hotwords && !e.qwenASRSettings.Hotwords->empty())
            e.m_dashScope->UpdateHotwords(*e.qwenASRSettings.Hotwords);
        std::string mode = d.prefs.getString(core::prefkeys::kPunctuationMode);
        // An empty preference keeps the mode from the settings file; any stored text other than
        // "semantic" switches semantic punctuation off.
        if (!mode.empty()) e.m_dashScope->SetSemanticPunctuation(mode == "semantic");
    }

    // Picks one region for all services: the saved preference first, then the region loadQwen took
    // from its file, and last the translator's.
    void settleRegion() {
        std::string pref(core::trim(d.prefs.getString(core::prefkeys::kDashScopeRegion)));
        if (!pref.empty()) {
            e.setCurrentDashScopeRegion(dashscope::NormalizeRegion(pref));
            return;
        }
        if (!e.currentDashScopeRegion().empty()) return;
        e.setCurrentDashScopeRegion(translate::DashScopeRegion(d.translator.translationSettings()));
    }

    void writeRegionToQwen() {
        if (e.qwenLoadError || !e.m_qwen) return;
        std::string region = e.currentDashScopeRegion();
        // Compared so that an unchanged region causes neither an engine update nor a file write.
        if (e.qwenASRSettings.CurrentRegion() == region) return;
        e.qwenASRSettings.Region = region;
        // The save below is given just the region, so this derived endpoint stays in memory.
        e.qwenASRSettings.BaseURL = dashscope::ASRBaseURL(region);
        e.m_qwen->UpdateRegion(region);
        // Only the region moves in the file; the operator's own key and endpoint stay.
        if (auto st = asr::SaveQwenRealtimeRegion(d.qwenConfigPath, e.qwenASRSettings); !st)
            core::logf("[qwen-asr] save region: {}", st.error().text());
    }

    void applyRegionToTranslation() {
        std::string region = e.currentDashScopeRegion();
        std::string endpoint = dashscope::LLMEndpoint(region);
        bool dashScopeChanged = false;
        // The lambda captures locals by reference and sets dashScopeChanged, so the update has to
        // run it before returning; the flag is tested right after.
        d.translator.updateTranslationSettings([&](translate::RuntimeConfig& s) {
            s.Qwen35Flash.Region = region;
            s.Qwen35Flash.Endpoint = endpoint;
            // Qwen35Flash is set each time, but DashScope's endpoint is overwritten only when its
            // region differs, so a custom endpoint within the same region survives.
            if (translate::DashScopeRegion(s) != region) {
                s.DashScope.Region = region;
                s.DashScope.Endpoint = endpoint;
                dashScopeChanged = true;
            }
        });
        if (!dashScopeChanged) return;
        (void)translate::SaveConfig(d.translatorConfigPath, d.translator.translationSettings());
        // Only a translator of one of the two providers whose settings changed is rebuilt; another
        // active provider is left alone.
        std::string provider = d.translator.translatorProvider();
        if (provider == translate::kProviderDashScope || provider == translate::kProviderQwen35Flash)
            (void)d.translator.rebuildTranslator(provider);
    }
};

// The deps object is used only during this call, but the address of its preference store stays in
// engines.m_prefs, so the store must outlive the use of engines.
void setUpRecognitionEngines(AsrEngines& engines, const AsrEnginesStartupDeps& deps) {
    AsrEnginesBuilder{engines, deps}.run();
}

}  // namespace orvanta::console
