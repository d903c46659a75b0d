// The console side of the account server's provider configuration and of the DashScope region
// switch: what the applier reads and changes of the translation settings, the recognition engines
// and the server-region select.
#include "asr/dashscope_inference_engine.hpp"
#include "asr/qwen_realtime_engine.hpp"
#include <cstdlib>

#include "billing/provider_fetch.hpp"
#include "console/startup/startup.hpp"
#include "core/strings.hpp"
#include "kit/widgets.hpp"
#include "providers/region_probe.hpp"
#include "translate/runtime_config.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {

namespace {

// Gives two unrelated engine types one credential interface by storing the call as a function, so
// the applier need not know which engine it updates.
class EngineCredentials final : public providers::CredentialTarget {
public:
    using Update = std::function<core::Status(std::string_view, std::string_view, std::string_view, std::string_view,
                                              std::string_view)>;
    explicit EngineCredentials(Update update) : m_update(std::move(update)) {}
    // All five arguments have the same type, so a swapped pair would still compile; the order here
    // must match the engines' own. The views are only sure to be valid during the call.
    core::Status UpdateCredentials(std::string_view baseURL, std::string_view apiKey, std::string_view model,
                                   std::string_view region, std::string_view workspace) override {
        return m_update(baseURL, apiKey, model, region, workspace);
    }

private:
    Update m_update;
};

}  // namespace

// Runs on the UI side only. The translation settings are edited on a copy that is taken before
// each applier call and written back after it (and before a rebuild), so the holder stays the one
// owner of the record.
class ConsoleProviderAccess final : public providers::ProviderConsole {
public:
    // Reads the engines once, so they must exist before this object is built. The stored functions
    // keep raw engine pointers: the engines must outlive this object, and one created later is not
    // noticed.
    explicit ConsoleProviderAccess(Startup& s) : m_s(s) {
        // Both the wrapper and the real engine behind it must be present; otherwise m_qwen stays
        // null and qwenEngine() reports that no target exists.
        if (auto* q = s.asr.engines->qwenEngine(); q && q->realEngine()) {
            asr::QwenRealtimeEngine* engine = q->realEngine();
            m_qwen = std::make_unique<EngineCredentials>(
                [engine](std::string_view b, std::string_view k, std::string_view m, std::string_view r,
                         std::string_view w) { return engine->UpdateCredentials(b, k, m, r, w); });
        }
        // Checked separately from the Qwen engine, so either target can be present without the
        // other.
        if (auto* d = s.asr.engines->dashScopeEngine(); d && d->realEngine()) {
            asr::DashScopeInferenceEngine* engine = d->realEngine();
            m_inference = std::make_unique<EngineCredentials>(
                [engine](std::string_view b, std::string_view k, std::string_view m, std::string_view r,
                         std::string_view w) { return engine->UpdateCredentials(b, k, m, r, w); });
        }
    }

    // Replaces the working copy with the holder's current record; edits not yet committed are
    // lost.
    void begin() { m_settings = m_s.language.translator->translationSettings(); }
    void commit() {
        // Assigns the whole record instead of merging fields, so a change made to the holder
        // between begin() and this point is overwritten by the copy.
        m_s.language.translator->updateTranslationSettings([this](translate::RuntimeConfig& s) { s = m_settings; });
    }

    std::string currentDashScopeRegion() const override { return m_s.asr.engines->currentDashScopeRegion(); }
    // Changes the running engines' region and the stored preference together, so that the two do
    // not drift apart.
    void setCurrentDashScopeRegion(const std::string& region) override {
        m_s.asr.engines->setCurrentDashScopeRegion(region);
        m_s.shell.prefs->setString(core::prefkeys::kDashScopeRegion, region);
    }
    // Hands out the working copy for editing. The translator sees nothing of it until commit().
    translate::RuntimeConfig& translationSettings() override { return m_settings; }
    std::string translationProviderID() const override { return m_s.language.translator->translatorProvider(); }
    // The copy is written back first; without that the rebuild would work from the settings as
    // they were before the applier's edits. The commit at the end of withProviderApplier then
    // writes the copy once more.
    core::Status rebuildTranslator(std::string_view providerID) override {
        commit();
        return m_s.language.translator->rebuildTranslator(providerID);
    }
    void refreshProviderOptions() override { m_s.language.translator->refreshProviderOptions(); }
    std::string asrEngineID() const override { return m_s.asr.engines->engineID(); }
    bool asrRunning() const override { return m_s.recognition.running(); }
    void stopASR() override { m_s.slots.stopASR(); }
    // Null while a load error is recorded, so callers must check before editing. Otherwise this
    // points at the live settings: edits count at once, without begin() or commit().
    asr::QwenRealtimeConfig* qwenSettings() override {
        return m_s.asr.engines->qwenLoadError ? nullptr : &m_s.asr.engines->qwenASRSettings;
    }
    // Also the live record, but never null.
    asr::DashScopeInferenceFileConfig* dashScopeSettings() override { return &m_s.asr.engines->dashScopeASRSettings; }
    providers::CredentialTarget* qwenEngine() override { return m_qwen.get(); }
    providers::CredentialTarget* inferenceEngine() override { return m_inference.get(); }
    void setStatus(const std::string& text) override { console::setStatus(*m_s.layout.statusLabel, text); }
    void refreshASRStatusLine() override { m_s.asr.selects->refreshASRStatusLine(); }
    void probeDashScopeRegions(bool autoSwitch) override { m_s.probeDashScopeRegions(autoSwitch); }
    // No value means there is no select at all, which is different from a select with an empty
    // list.
    std::optional<std::vector<std::string>> regionSelectOptions() const override {
        if (!m_s.asr.serverRegionSelect) return std::nullopt;
        return m_s.asr.serverRegionSelect->Options();
    }
    // Dereferences the select unchecked, so call it only after regionSelectOptions() has returned
    // a value.
    void setRegionSelectOptions(const std::vector<std::string>& labels, int selected) override {
        auto& select = *m_s.asr.serverRegionSelect;
        select.SetOptions(labels);
        // An index outside the list leaves the selection as SetOptions left it: with three labels,
        // 0 to 2 select one, while -1 and 3 select none. The silent setter is used so that
        // relabelling does not come back through onRegionSelected as a user's choice.
        if (selected >= 0 && selected < static_cast<int>(labels.size()))
            select.SetSelectedSilently(labels[static_cast<std::size_t>(selected)]);
    }

private:
    Startup& m_s;
    translate::RuntimeConfig m_settings;
    std::unique_ptr<EngineCredentials> m_qwen, m_inference;
};

// Constructor and destructor are defined here because ConsoleProviderAccess, which the control
// owns, is a complete type only in this source file.
RegionControl::RegionControl() = default;
RegionControl::~RegionControl() = default;

// Every applier call goes through here to get a fresh copy before it and a write-back after it.
// Before step23RegionControl the call is dropped silently. Calls must not nest, because an inner
// begin() would discard the outer call's edits, and if fn throws, nothing is written back by the
// closing commit.
void Startup::withProviderApplier(const std::function<void(providers::ProviderConfigApplier&)>& fn) {
    if (!region.applier) return;
    region.access->begin();
    fn(*region.applier);
    region.access->commit();
}

namespace {
// Where the regions are probed: the regions' own hosts, or, for test runs, the URL in
// ORVANTA_REGION_PROBE_URL with "{region}" standing for the region's name.
dashscope::ProbeTarget regionProbeTarget() {
    const char* env = std::getenv("ORVANTA_REGION_PROBE_URL");
    // An unset and an empty variable count the same and give an empty target.
    if (!env || !*env) return {};
    std::string pattern(env);
    // The pattern is copied into the function, which therefore does not depend on the
    // environment's buffer. A pattern "host-{region}" with a region named "x" gives "host-x"; a
    // pattern without the marker gives the same target for all regions.
    return [pattern](const dashscope::Region& region) { return core::replaceAll(pattern, "{region}", region); };
}
}  // namespace

void Startup::probeDashScopeRegions(bool autoSwitch) {
    // Static, so that the sink and the target still exist when the background probe reports after
    // this function has returned. Both are set up on the first call, so a later change to the
    // environment variable has no effect.
    static PostSlotSink sink(slots.post);
    static const dashscope::ProbeTarget target = regionProbeTarget();
    providers::probeDashScopeRegions(
        region.cache, sink,
        [this, autoSwitch](std::vector<dashscope::ProbeResult> results) {
            // The results arrive after the call, which is why autoSwitch is captured by value in
            // the outer function. The inner one can capture by reference because
            // withProviderApplier runs it before returning.
            withProviderApplier([&](providers::ProviderConfigApplier& a) { a.applyRegionProbeResults(results, autoSwitch); });
        },
        target, shell.safeGo);
}

void Startup::onRegionSelected(const std::string& label) {
    withProviderApplier([&](providers::ProviderConfigApplier& a) { a.onRegionSelected(label); });
}

// Starts the fetch and returns; the rows reach the applier later through the sink, which is static
// for that reason.
void Startup::fetchRemoteAPIConfig() {
    static PostSlotSink sink(slots.post);
    billing::fetchRemoteAPIConfig(
        account.client, sink,
        [this](std::vector<billing::APIProviderConfig> rows) {
            withProviderApplier([&](providers::ProviderConfigApplier& a) { a.applyRemoteAPIConfig(rows); });
        },
        shell.safeGo);
}

// Needs the engines and the region select to exist. The cache and the access object come before
// the applier, which is built on both, and the handlers and the probe come last because their
// results need the applier.
void Startup::step23RegionControl() {
    // Shared, because the probe receives its own pointer to the cache while the applier works on
    // the same object. Replacing it later would leave the two on different caches.
    region.cache = std::make_shared<billing::RemoteProviderCache>();
    region.access = std::make_unique<ConsoleProviderAccess>(*this);
    region.applier = std::make_unique<providers::ProviderConfigApplier>(*region.access, *region.cache);
    asr.serverRegionSelect->SetOnChanged([this](const std::string& label) { onRegionSelected(label); });
    // The slot takes the same route as the other entry points, so these edits are also made on a
    // fresh copy and written back.
    slots.applyRemoteASRConfig.set([this](const std::string& r, bool report) {
        withProviderApplier([&](providers::ProviderConfigApplier& a) { a.applyRemoteASRConfig(r, report); });
    });
    // One probe at once, without switching: it only relabels the select, in the background.
    probeDashScopeRegions(false);
}

}  // namespace orvanta::console
