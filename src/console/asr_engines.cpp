/*
 * Loads the recognition configurations at start-up, builds the enabled engines and settles which
 * engine and server region are current. AsrEnginesBuilder::run works in a fixed order: the engines
 * come first, because the region and the selects depend on which of them exist, and the settled
 * region is then passed on to the Qwen engine and the translation settings. The two adapters put
 * the concrete engines behind the console's interfaces, so the deps can supply other
 * implementations. The engine id, region, display name and context settings are guarded by m_mu.
 */
#include "console/asr_engines.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "asr/dashscope_inference_engine.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "dashscope/region.hpp"
#include "textfix/mojibake.hpp"

namespace orvanta::console {

namespace {

struct EngineRow {
    std::string_view label;
    std::string_view id;
};

// Both lookups below scan this table and take the first match, so labels and ids must each be
// unique for a label to lead back to the same engine.
constexpr std::array<EngineRow, 4> kEngineRows{{
    {kQwenEngineLabel, kEngineQwen},
    {kAzureEngineLabel, kEngineAzure},
    {kFunASREngineLabel, kEngineFunASR},
    {kQwenAudio3EngineLabel, kEngineQwenAudio3},
}};

class QwenEngineAdapter final : public ConsoleQwenEngine {
public:
    explicit QwenEngineAdapter(asr::QwenRealtimeConfig cfg) : m_engine(std::move(cfg)) {
        // Speaker languages mis-decoded on their way in are repaired before they are mapped.
        m_engine.setTextRepair([](std::string_view text) { return textfix::FixMojibake(text); });
    }
    std::shared_ptr<asr::QwenSessionOutput> Start(const core::ContextPtr& ctx, std::string sourceLang) override {
        return m_engine.Start(ctx, std::move(sourceLang));
    }
    core::Status SetSilenceDurationMS(int ms, std::string_view sourceLang) override {
        return m_engine.SetSilenceDurationMS(ms, sourceLang);
    }
    bool Feed(std::string_view pcm) override { return m_engine.Feed(pcm); }
    void UpdateRegion(std::string_view region) override { m_engine.UpdateRegion(region); }
    // The pointer leads into the adapter itself, so it is valid only as long as the adapter lives.
    asr::QwenRealtimeEngine* realEngine() override { return &m_engine; }

private:
    asr::QwenRealtimeEngine m_engine;
};

class InferenceEngineAdapter final : public ConsoleInferenceEngine {
public:
    explicit InferenceEngineAdapter(asr::DashScopeInferenceConfig cfg) : m_engine(std::move(cfg)) {}
    std::shared_ptr<asr::QwenSessionOutput> Start(const core::ContextPtr& ctx, std::string sourceLang) override {
        return m_engine.Start(ctx, std::move(sourceLang));
    }
    void NoteRecognizedSentence(std::string_view sentence, int maxSentences) override {
        m_engine.NoteRecognizedSentence(sentence, maxSentences);
    }
    bool Feed(std::string_view pcm) override { return m_engine.Feed(pcm); }
    void Stop() override { m_engine.Stop(); }
    void SetModel(std::string_view model) override { m_engine.SetModel(model); }
    std::string Model() const override { return m_engine.Model(); }
    void UpdateHotwords(const std::vector<std::string>& hotwords) override { m_engine.UpdateHotwords(hotwords); }
    void SetSemanticPunctuation(bool on) override { m_engine.SetSemanticPunctuation(on); }
    bool SemanticPunctuationEnabled() const override { return m_engine.SemanticPunctuationEnabled(); }
    asr::DashScopeInferenceEngine* realEngine() override { return &m_engine; }

private:
    asr::DashScopeInferenceEngine m_engine;
};

// Calling an empty std::function throws, so the optional refresh callbacks go through this check.
void call(const std::function<void()>& fn) {
    if (fn) fn();
}

}  // namespace

// The match is exact, and an unknown label gives an empty string, on which run() leaves the engine
// id as it is.
std::string asrEngineLabelToID(std::string_view label) {
    for (const auto& row : kEngineRows)
        if (row.label == label) return std::string(row.id);
    return {};
}

std::string asrEngineIDToLabel(std::string_view id) {
    for (const auto& row : kEngineRows)
        if (row.id == id) return std::string(row.label);
    return {};
}

std::string asrEngineLabelName(std::string_view id) {
    if (id == kEngineQwen) return "Qwen3 ASR";
    if (id == kEngineFunASR) return "FunASR";
    if (id == kEngineQwenAudio3) return "QwenAudio3";
    if (id == kEngineAzure) return "Azure ASR";
    return "ASR";
}

// Two engine ids share one inference engine object and differ in the model set on it, so moving
// between them takes a SetModel call, not a new engine. Any other id gives an empty string, which
// is why run() asks isDashScopeEngineID first.
std::string dashScopeModelFor(std::string_view id) {
    if (id == kEngineFunASR) return std::string(asr::kFunASRModel);
    if (id == kEngineQwenAudio3) return std::string(asr::kDefaultInferenceModel);
    return {};
}

bool isDashScopeEngineID(std::string_view id) { return id == kEngineFunASR || id == kEngineQwenAudio3; }

std::unique_ptr<ConsoleQwenEngine> makeQwenEngine(asr::QwenRealtimeConfig cfg) {
    return std::make_unique<QwenEngineAdapter>(std::move(cfg));
}

std::unique_ptr<ConsoleInferenceEngine> makeInferenceEngine(asr::DashScopeInferenceConfig cfg) {
    return std::make_unique<InferenceEngineAdapter>(std::move(cfg));
}

// Returns a copy made under the lock, so the caller's text stays intact when the id is set from
// elsewhere.
std::string AsrEngines::engineID() const {
    std::lock_guard lock(m_mu);
    return m_engineID;
}

void AsrEngines::setEngineID(std::string_view id) {
    std::lock_guard lock(m_mu);
    m_engineID = std::string(id);
}

// An engine is available when its object exists, and both DashScope ids depend on the same object.
// An id that matches none of them is unavailable, so an outdated saved choice cannot replace the
// default.
bool AsrEngines::asrEngineAvailable(std::string_view id) const {
    if (id == kEngineQwen) return m_qwen != nullptr;
    if (id == kEngineAzure) return m_sidecar != nullptr;
    if (isDashScopeEngineID(id)) return m_dashScope != nullptr;
    return false;
}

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

// The two context values are copied under the lock for recognitionContextSettings, and before cfg
// is moved from; the whole configuration is stored after that.
void AsrEngines::setDashScopeASRSettings(asr::DashScopeInferenceFileConfig cfg) {
    {
        std::lock_guard lock(m_mu);
        m_contextSettings = {cfg.ContextEnabled, cfg.ContextMaxSentences};
    }
    dashScopeASRSettings = std::move(cfg);
}

struct AsrEnginesBuilder {
    AsrEngines& e;
    const AsrEnginesStartupDeps& d;

    void run() {
        // 1. The labels' first state.
        d.asrLabel.SetText("ASR：未启动");
        {
            // The lock ends before the refresh callback runs; a callback that reads the state
            // through the getters would otherwise lock m_mu a second time.
            std::lock_guard lock(e.m_mu);
            e.m_displayName = "未配置";
            e.m_engineID.clear();
            e.m_region.clear();
        }
        call(d.refreshASRStatusLine);

        // The order matters: loadQwen leaves the hot words that loadDashScope hands on and the
        // region that settleRegion may keep, and the last two steps need the settled region.
        loadQwen();
        loadDashScope();
        settleRegion();
        writeRegionToQwen();
        applyRegionToTranslation();

        // 7. The server-region select.
        d.serverRegionSelect.SetOptions(
            {dashscope::Label(dashscope::kSingapore), dashscope::Label(dashscope::kBeijing)});
        d.serverRegionSelect.SetSelectedSilently(dashscope::Label(e.currentDashScopeRegion()));
        d.serverRegionSelect.Refresh();
        call(d.refreshASRStatusLine);

        // 8-11. The engine id and the engine select: the operator's last choice while that engine
        // still exists, else the default.
        e.setEngineID(e.m_qwen ? kEngineQwen : kEngineNone);
        // With kEngineFunASR saved but no DashScope engine built, the id stays kEngineQwen, or
        // kEngineNone when there is no Qwen engine either.
        if (std::string saved(core::trim(d.prefs.getString("ui.asr_engine"))); e.asrEngineAvailable(saved))
            e.setEngineID(saved);
        std::vector<std::string> options;
        if (e.m_qwen) options.emplace_back(kQwenEngineLabel);
        if (e.m_dashScope) {
            options.emplace_back(kQwenAudio3EngineLabel);
            options.emplace_back(kFunASREngineLabel);
        }
        d.asrEngineSelect.SetOptions(options);
        if (!options.empty()) {
            std::string id = e.engineID();
            std::string label = asrEngineIDToLabel(id);
            // The id may have no usable engine behind it. With only DashScope enabled and nothing
            // saved it is kEngineNone, so the first option, kQwenAudio3EngineLabel, is taken and
            // its id becomes the current one.
            if (label.empty() || !e.asrEngineAvailable(id)) {
                label = options.front();
                if (std::string first = asrEngineLabelToID(label); !first.empty()) e.setEngineID(first);
            }
            d.asrEngineSelect.SetSelectedSilently(label);
            // Read again because the fallback above may have changed the id; the shared inference
            // engine must get the model of the final choice.
            id = e.engineID();
            if (isDashScopeEngineID(id) && e.m_dashScope) e.m_dashScope->SetModel(dashScopeModelFor(id));
            d.asrLabel.SetText(label + "：就绪");
        }
        d.asrEngineSelect.Refresh();

        // 12. The sentence-break select.
        d.punctuationModeSelect.SetOptions(
            {std::string(kPunctuationVADLabel), std::string(kPunctuationSemanticLabel)});
        if (d.onPunctuationModeSelected) d.punctuationModeSelect.SetOnChanged(d.onPunctuationModeSelected);
        if (d.syncPunctuationSelect) {
            d.syncPunctuationSelect();
        } else {
            // Without a sync callback the select is set here. It shows the inference engine's own
            // mode, but can be changed only while one of the DashScope ids is current, since the
            // setting belongs to that engine.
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
            e.qwenASRSettings = {};
            // Later steps test this error before they use the hot words or save the region, so the
            // default settings put in above are not taken for the operator's.
            e.qwenLoadError = loaded.error();
            return;
        }
        e.qwenASRSettings = *loaded;
        e.qwenLoadError.reset();
        // A disabled engine still leaves its loaded settings behind, so its hot words can reach
        // the inference engine while m_qwen stays null.
        if (!e.qwenASRSettings.Enabled) return;
        e.m_qwen = d.makeQwen ? d.makeQwen(e.qwenASRSettings) : makeQwenEngine(e.qwenASRSettings);
        {
            std::lock_guard lock(e.m_mu);
            // Set only for an enabled engine. Otherwise the region stays empty, and settleRegion
            // looks further.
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
        // A disabled file returns before its settings are stored, so the context settings keep the
        // values they had.
        if (!loaded->Enabled) return;
        e.setDashScopeASRSettings(*loaded);
        auto runtime = loaded->Runtime();
        e.m_dashScope = d.makeInference ? d.makeInference(runtime) : makeInferenceEngine(runtime);
        // The hot-word list lives only in asr_qwen.json and serves both engines.
        if (!e.qwenLoadError && e.qwenASRSettings.Hotwords && !e.qwenASRSettings.Hotwords->empty())
            e.m_dashScope->UpdateHotwords(*e.qwenASRSettings.Hotwords);
        std::string mode = d.prefs.getString("ui.ds_punctuation_mode");
        // A saved mode overrides the one the engine was built with, and any saved text other than
        // "semantic" turns semantic punctuation off. With nothing saved, the engine's own setting
        // stands.
        if (!mode.empty()) e.m_dashScope->SetSemanticPunctuation(mode == "semantic");
    }

    // Takes the first region found: the saved preference, then the one loadQwen read from its
    // file, then the one in the translation settings. A preference of white space alone counts as
    // unset.
    void settleRegion() {
        std::string pref(core::trim(d.prefs.getString("ui.dashscope_region")));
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
        // An unchanged region ends here, so an ordinary start does not rewrite the operator's
        // file.
        if (e.qwenASRSettings.CurrentRegion() == region) return;
        // The settings are changed before the save below, which takes the new region from them. A
        // failed save is only logged: the running engine has already been given the region.
        e.qwenASRSettings.Region = region;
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
        // The callback sets dashScopeChanged by reference, so it must have run by the time this
        // call returns. Qwen35Flash gets the region without a check, DashScope only when its
        // region differs; that difference alone leads on to the save and the rebuild.
        d.translator.updateTranslationSettings([&](translate::RuntimeConfig& s) {
            s.Qwen35Flash.Region = region;
            s.Qwen35Flash.Endpoint = endpoint;
            if (translate::DashScopeRegion(s) != region) {
                s.DashScope.Region = region;
                s.DashScope.Endpoint = endpoint;
                dashScopeChanged = true;
            }
        });
        if (!dashScopeChanged) return;
        (void)translate::SaveConfig(d.translatorConfigPath, d.translator.translationSettings());
        // Only these two providers had settings changed above, so a translator on another provider
        // is left running.
        std::string provider = d.translator.translatorProvider();
        if (provider == translate::kProviderDashScope || provider == translate::kProviderQwen35Flash)
            (void)d.translator.rebuildTranslator(provider);
    }
};

// The builder is a temporary that holds only references, so engines and deps need to live just for
// this call, apart from what the callbacks handed to the widgets capture.
void setUpRecognitionEngines(AsrEngines& engines, const AsrEnginesStartupDeps& deps) {
    AsrEnginesBuilder{engines, deps}.run();
}

}  // namespace orvanta::console
