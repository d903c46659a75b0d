/*
 * Merges provider rows from the account server into the console's in-memory translation and speech
 * recognition settings, and moves those settings between DashScope regions. A new set of rows
 * first replaces the cache, then fills the translation sections, and finally the active
 * recognition engine takes its row for the current region. A region change, whether picked by hand
 * or by latency probe, goes through switchDashScopeRegion, which draws on the same cache, so keys
 * for the new region are available only if its rows were delivered earlier. Settings files are
 * touched only to record the region: each write-back reloads the file and changes that field,
 * while received keys stay in memory.
 */
#include "providers/provider_config.hpp"

#include <fmt/format.h>

#include "asr/dashscope_config.hpp"
#include "asr/local_config_dir.hpp"
#include "asr/qwen_config.hpp"
#include "configs/embedded.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "dashscope/region.hpp"
#include "translate/runtime_config.hpp"

namespace orvanta::providers {

using billing::APIProviderConfig;
using billing::canonicalProviderRegion;
using billing::parseProviderExtra;
using billing::regionLabelList;

namespace {

bool blank(std::string_view s) {
    return core::trim(s).empty();
}

// A missing entry and an empty one look the same to callers, which treat both as "not supplied".
std::string extraValue(const std::map<std::string, std::string>& extra, const char* name) {
    auto it = extra.find(name);
    return it == extra.end() ? std::string() : it->second;
}

// All these identifiers fill the single ChatCompletions section, so if several such rows arrive,
// the last one wins.
bool isChatCompletionsAlias(std::string_view p) {
    for (std::string_view id :
         {"chat_completions", "openai", "custom_openai", "deepseek", "moonshot", "kimi", "zhipu"}) {
        if (p == id) return true;
    }
    return false;
}

// Builds the section from defaults rather than editing the old one, so nothing of a previous row
// lingers; a blank field in the row blanks the setting too.
translate::ChatCompletionsConfig wholeSection(const APIProviderConfig& row) {
    translate::ChatCompletionsConfig c;
    c.Disabled = false;
    c.Region = row.region;
    c.APIKey = row.api_key;
    c.Endpoint = row.endpoint;
    c.Model = row.model;
    c.Timeout = row.timeout_ms;
    return c;
}

// Display name for the message about a missing region. The fallback serves dashscope_asr_fun, the
// one remaining provider that asrProviderForEngine returns.
const char* engineName(std::string_view provider) {
    if (provider == "qwen_asr") return "Qwen3ASR";
    if (provider == "dashscope_asr") return "QwenAudio3";
    return "FunASR";
}

// For the inference engines the model follows from the engine chosen in the console; the row's
// model field is not used for them.
std::string inferenceModelForEngine(std::string_view engineID) {
    return engineID == "fun_asr" ? std::string(asr::kFunASRModel) : std::string(asr::kDefaultInferenceModel);
}

// Lists the same engines that asrProviderForEngine maps. An engine added there but not here would
// get new credentials on a region switch without being stopped first.
bool isDashScopeEngine(std::string_view engineID) {
    return engineID == "qwen" || engineID == "qwen_audio3" || engineID == "fun_asr";
}

// The region write-back starts from the settings file's own record, read again: what the operator
// has on disk, so that a save changes the region fields and nothing else (the key, endpoint and
// model in memory may be the account server's and never go to disk; the operator's own stay).
// A file that exists but cannot be read or does not parse is never written over: it still holds
// the operator's settings. A missing file stands for the embedded default and may be created.
template <class Record, class Loader>
core::Result<Record> recordOnDisk(const std::filesystem::path& path, Loader load) {
    auto notLoaded = [&](const core::Error& why) {
        return core::fail(fmt::format("{} did not load and is left as it is: {}", path.string(), why.text()));
    };
    auto doc = configs::ReadFileOrEmbedded(path.string());
    if (!doc) return notLoaded(doc.error());
    // A document can come back and still carry a file error, so a successful result alone does not
    // prove that the operator's file was read.
    if (doc->fileError) return notLoaded(*doc->fileError);
    auto rec = load(path.string());
    if (!rec) return notLoaded(rec.error());
    return std::move(*rec);
}

// Writes the region of the Qwen record into asr_qwen.json when the file holds another. The
// workspace is a connection value like the key: the file keeps its own.
core::Status writeBackQwenRegion(const asr::QwenRealtimeConfig& mem) {
    const auto path = asr::resolveConfigPath("", asr::kQwenConfigFile);
    auto disk = recordOnDisk<asr::QwenRealtimeConfig>(
        path, [](const std::string& p) { return asr::LoadQwenRealtimeConfig(p); });
    if (!disk) return std::unexpected(disk.error());
    // Both sides are normalized, so a mere difference in spelling does not cause a write.
    if (dashscope::NormalizeRegion(disk->Region) == dashscope::NormalizeRegion(mem.Region)) return {};
    disk->Region = dashscope::NormalizeRegion(mem.Region);
    return asr::SaveQwenRealtimeRegion(path.string(), *disk);
}

// The same for asr_dashscope.json.
core::Status writeBackInferenceRegion(const asr::DashScopeInferenceFileConfig& mem) {
    const auto path = asr::resolveConfigPath("", asr::kDashScopeConfigFile);
    auto disk = recordOnDisk<asr::DashScopeInferenceFileConfig>(
        path, [](const std::string& p) { return asr::LoadDashScopeInferenceConfig(p); });
    if (!disk) return std::unexpected(disk.error());
    // A blank region on disk is filled in even if it would normalize to the same value, so the
    // file ends up naming its region explicitly.
    if (!core::trim(disk->Region).empty() &&
        dashscope::NormalizeRegion(disk->Region) == dashscope::NormalizeRegion(mem.Region))
        return {};
    disk->Region = dashscope::NormalizeRegion(mem.Region);
    return asr::SaveDashScopeInferenceRegion(path.string(), *disk);
}

// The regions of the two DashScope translation sections into translator.json, each only when the
// record in memory names a known region that differs from the file's.
core::Status writeBackTranslationRegions(const translate::RuntimeConfig& mem) {
    const auto path = translate::localConfigPath("translator.json");
    auto disk =
        recordOnDisk<translate::RuntimeConfig>(path, [](const std::string& p) { return translate::LoadConfig(p); });
    if (!disk) return std::unexpected(disk.error());
    bool changed = false;
    // Skips a section whose region in memory is not recognized. A region on disk that is not
    // recognized has an empty canonical form, so it counts as different and is replaced.
    auto take = [&](const translate::ChatCompletionsConfig& from, translate::ChatCompletionsConfig& to) {
        std::string region = canonicalProviderRegion(from.Region);
        if (region.empty() || canonicalProviderRegion(to.Region) == region) return;
        to.Region = region;
        changed = true;
    };
    take(mem.DashScope, disk->DashScope);
    take(mem.Qwen35Flash, disk->Qwen35Flash);
    // Both sections share one save, and the file is not rewritten when neither region moved.
    if (!changed) return {};
    return translate::SaveConfig(path.string(), *disk);
}

}  // namespace

// An empty result means the engine has no remote row, and applyRemoteASRConfig then leaves it
// alone.
std::string asrProviderForEngine(std::string_view engineID) {
    if (engineID == "qwen") return "qwen_asr";
    if (engineID == "qwen_audio3") return "dashscope_asr";
    if (engineID == "fun_asr") return "dashscope_asr_fun";
    return {};
}

// Returns whether the settings were changed, which is what makes the caller save and rebuild the
// translator. A row for another region and an unknown provider both return false.
bool ProviderConfigApplier::applyTranslationRow(const APIProviderConfig& row) {
    auto& cfg = m_console.translationSettings();
    const std::string& p = row.provider;
    if (isChatCompletionsAlias(p)) {
        cfg.ChatCompletions = wholeSection(row);
        return true;
    }
    if (p == "dashscope" || p == "qwen35_flash") {
        std::string canon = canonicalProviderRegion(row.region);
        // The server may send one row per region, and only the one for the current region belongs
        // in the section. With Beijing current, a Singapore row is passed over here but stays in
        // the cache for a later switch. A row whose region is not recognized is accepted.
        if (!canon.empty() && canon != dashscope::NormalizeRegion(m_console.currentDashScopeRegion())) return false;
        (p == "dashscope" ? cfg.DashScope : cfg.Qwen35Flash) = wholeSection(row);
        return true;
    }
    if (p == "baidu") {
        auto extra = parseProviderExtra(row.extra);
        cfg.Baidu.APIKey = row.api_key;
        cfg.Baidu.Endpoint = row.endpoint;
        cfg.Baidu.Timeout = row.timeout_ms;
        // Values from the extra field overwrite only when present, whereas the key, endpoint and
        // timeout above are replaced even by blanks. An identifier set locally therefore survives
        // a row that omits it.
        if (auto v = extraValue(extra, "app_id"); !v.empty()) cfg.Baidu.AppID = v;
        if (auto v = extraValue(extra, "secret_key"); !v.empty()) cfg.Baidu.Secret = v;
        return true;
    }
    if (p == "deepl") {
        cfg.DeepL.APIKey = row.api_key;
        cfg.DeepL.Endpoint = row.endpoint;
        cfg.DeepL.Timeout = row.timeout_ms;
        return true;
    }
    if (p == "youdao") {
        auto extra = parseProviderExtra(row.extra);
        cfg.Youdao.APIKey = row.api_key;
        cfg.Youdao.Endpoint = row.endpoint;
        cfg.Youdao.Timeout = row.timeout_ms;
        if (auto v = extraValue(extra, "app_id"); !v.empty()) cfg.Youdao.AppID = v;
        if (auto v = extraValue(extra, "secret_key"); !v.empty()) cfg.Youdao.Secret = v;
        if (auto v = extraValue(extra, "bundle_id"); !v.empty()) cfg.Youdao.BundleID = v;
        return true;
    }
    m_console.setStatus(
        fmt::format("状态：后台配置的翻译服务商标识 {} 客户端不认识（需要是 "
                    "dashscope/qwen35_flash/chat_completions/baidu/deepl/youdao "
                    "之一），请检查后台接口配置里的「服务商标识」这一栏",
                    core::quote(p)));
    core::logf("[api-config] 忽略未知翻译服务商 {}（客户端尚不支持，需先更新客户端）", core::quote(p));
    return false;
}

void ProviderConfigApplier::applyRemoteAPIConfig(const std::vector<APIProviderConfig>& rows) {
    // Must come first: the recognition step at the end looks up its row in this cache.
    m_cache.replace(rows);
    bool applied = false;
    for (const auto& row : rows) {
        if (row.kind != "translate") continue;
        // The call stands left of the || so that it runs for each row; the other way round, rows
        // after the first success would be skipped.
        applied = applyTranslationRow(row) || applied;
    }
    const std::string providerID = m_console.translationProviderID();
    if (applied) {
        // A failed save is only logged, because the translator is rebuilt from the settings in
        // memory and does not depend on the file.
        if (auto st = writeBackTranslationRegions(m_console.translationSettings()); !st)
            core::logf("[api-config] 保存翻译配置失败: {}", st.error().text());
        if (auto st = m_console.rebuildTranslator(providerID); !st)
            core::logf("[api-config] 应用远程翻译配置后重载失败: {}", st.error().text());
    }
    m_console.refreshProviderOptions();
    // Asks for the provider again instead of reusing providerID, so the check covers whatever is
    // selected once the options have been refreshed.
    if (!translate::IsProviderConfigured(m_console.translationProviderID(), m_console.translationSettings())) {
        std::string text = "状态：翻译服务商「" + m_console.translationProviderID() + "」当前不可用" +
                           "（后台未配置/未启用，或跟当前区域不匹配），请检查后台接口配置后重新登录";
        m_console.setStatus(text);
        core::logf("[api-config] {}", text);
    }
    applyRemoteASRConfig(m_console.currentDashScopeRegion(), true);
    m_console.refreshASRStatusLine();
    m_console.probeDashScopeRegions(true);
}

// Gives the current engine the credentials of one region. With a cached row, its values go into
// the settings and any existing engine; without one, the region's built-in workspace is used with
// no key, and the user is told which regions are enabled. The qwen engine and the inference
// engines keep separate settings records, so each half handles them in turn.
void ProviderConfigApplier::applyRemoteASRConfig(std::string_view regionArg, bool report) {
    const std::string engineID = m_console.asrEngineID();
    const std::string provider = asrProviderForEngine(engineID);
    if (provider.empty()) return;
    const std::string region(regionArg);
    auto row = m_cache.find(provider, region);

    if (row) {
        auto extra = parseProviderExtra(row->extra);
        std::string workspace = extraValue(extra, "workspace_id");
        // The workspace is settled before the URLs, since the default endpoint is derived from
        // region and workspace together.
        if (workspace.empty()) workspace = dashscope::builtInWorkspaceID(region);
        if (provider == "qwen_asr") {
            asr::QwenRealtimeConfig* q = m_console.qwenSettings();
            if (q == nullptr) return;
            q->Region = region;
            q->WorkspaceID = workspace;
            // An endpoint in the row wins; otherwise the address is rebuilt, so that the one of
            // the previous region does not stay behind.
            q->BaseURL = !blank(row->endpoint) ? row->endpoint : dashscope::ASRBaseURLForWorkspace(region, workspace);
            // A blank key or model leaves the earlier value in place instead of erasing it.
            if (!blank(row->api_key)) q->APIKey = row->api_key;
            if (!blank(row->model)) q->Model = row->model;
            if (auto st = writeBackQwenRegion(*q); !st)
                core::logf("[api-config] 保存 ASR 配置失败: {}", st.error().text());
            // The settings are updated even when no engine exists.
            if (auto* engine = m_console.qwenEngine())
                (void)engine->UpdateCredentials(q->BaseURL, q->APIKey, q->Model, q->Region, q->WorkspaceID);
            return;
        }
        CredentialTarget* engine = m_console.inferenceEngine();
        // Unlike the qwen branch, this one depends on the engine: without it the settings record
        // is not updated either.
        if (engine == nullptr) return;
        std::string base = !blank(row->endpoint) ? std::string(core::trim(row->endpoint))
                                                 : dashscope::InferenceBaseURLForWorkspace(region, workspace);
        (void)engine->UpdateCredentials(base, row->api_key, inferenceModelForEngine(engineID), region, workspace);
        // Mirrors region, workspace and address into the settings record. The row's key is handed
        // to the engine alone and not copied here.
        if (auto* file = m_console.dashScopeSettings()) {
            file->Region = region;
            file->WorkspaceID = workspace;
            file->BaseURL = base;
            if (auto st = writeBackInferenceRegion(*file); !st)
                core::logf("[ds-inference] 保存区域配置失败: {}", st.error().text());
        }
        return;
    }

    std::string message = "状态：后台未启用「" + std::string(engineName(provider)) + "」的" + dashscope::Label(region) +
                          "区域配置（已启用：" + regionLabelList(m_cache.enabledRegions(provider)) +
                          "），请在后台接口配置中启用后重新登录";
    core::logf("[api-config] {}", message);
    if (report) m_console.setStatus(message);

    // The region's built-in workspace without a key: the record loses the key, a running engine
    // keeps its own (blank values do not overwrite).
    const std::string builtIn = dashscope::builtInWorkspaceID(region);
    if (provider == "qwen_asr") {
        asr::QwenRealtimeConfig* q = m_console.qwenSettings();
        if (q == nullptr) return;
        q->Region = region;
        q->WorkspaceID = builtIn;
        q->BaseURL = dashscope::ASRBaseURLForWorkspace(region, builtIn);
        // Without a row there is no key for this region, and keeping the old one would pair it
        // with another region's address.
        q->APIKey.clear();
        (void)writeBackQwenRegion(*q);
        if (auto* engine = m_console.qwenEngine())
            (void)engine->UpdateCredentials(q->BaseURL, "", q->Model, q->Region, q->WorkspaceID);
        return;
    }
    CredentialTarget* engine = m_console.inferenceEngine();
    if (engine == nullptr) return;
    std::string base = dashscope::InferenceBaseURLForWorkspace(region, builtIn);
    (void)engine->UpdateCredentials(base, "", inferenceModelForEngine(engineID), region, builtIn);
    if (auto* file = m_console.dashScopeSettings()) {
        file->Region = region;
        file->WorkspaceID = builtIn;
        file->BaseURL = base;
        (void)writeBackInferenceRegion(*file);
    }
}

// Tries the list position first, because applyRegionProbeResults replaces the options with probe
// labels that need not match the plain region names. Position 0 means Singapore and 1 Beijing. The
// lookup by name comes next, and an unknown label falls back to Singapore.
std::string ProviderConfigApplier::regionFromLabel(std::string_view label) const {
    if (auto options = m_console.regionSelectOptions()) {
        if (options->size() > 0 && label == (*options)[0]) return std::string(dashscope::kSingapore);
        if (options->size() > 1 && label == (*options)[1]) return std::string(dashscope::kBeijing);
    }
    const auto& byLabel = dashscope::regionByLabel();
    if (auto it = byLabel.find(std::string(core::trim(label))); it != byLabel.end()) return it->second;
    return std::string(dashscope::kSingapore);
}

void ProviderConfigApplier::onRegionSelected(std::string_view label) {
    switchDashScopeRegion(regionFromLabel(label));
    m_console.probeDashScopeRegions(false);
}

// Moves everything tied to a region in one go: recognition first, then both translation sections,
// then the file and the translator. Recognition that was running on a DashScope engine is stopped
// and not started again; the final status asks the user to do so.
void ProviderConfigApplier::switchDashScopeRegion(std::string_view regionArg) {
    const std::string region = dashscope::NormalizeRegion(regionArg);
    // Choosing the current region again must not interrupt running recognition or clear any key.
    if (region == m_console.currentDashScopeRegion()) return;
    bool stopped = false;
    if (m_console.asrRunning() && isDashScopeEngine(m_console.asrEngineID())) {
        // Stopped before the region and credentials change, so that a live session does not have
        // them swapped underneath it.
        m_console.stopASR();
        stopped = true;
    }
    m_console.setCurrentDashScopeRegion(region);
    applyRemoteASRConfig(region, true);

    const std::string label = dashscope::Label(region);
    auto& cfg = m_console.translationSettings();
    auto moveSection = [&](translate::ChatCompletionsConfig& section, const char* provider, const char* missingLog) {
        section.Region = region;
        // Sets the region's default address first; a usable row may replace it below. Without one,
        // the section still points at the new region.
        section.Endpoint = dashscope::LLMEndpointForWorkspace(region, dashscope::builtInWorkspaceID(region));
        auto row = m_cache.find(provider, region);
        // A row without a key counts as no row at all, so its endpoint and model are ignored as
        // well.
        if (row && !blank(row->api_key)) {
            section.APIKey = row->api_key;
            if (!blank(row->endpoint)) section.Endpoint = row->endpoint;
            if (!blank(row->model)) section.Model = row->model;
        } else {
            // The key belonged to the region being left. The model is kept, as only a row can
            // change it.
            section.APIKey.clear();
            // The format text arrives as a parameter, so fmt cannot check it at compile time; each
            // text passed in must hold exactly one placeholder, for the label.
            core::logLine(fmt::format(fmt::runtime(missingLog), label));
        }
    };
    moveSection(cfg.DashScope, "dashscope", "[api-config] 后台未启用 DashScope 翻译的 {} 区域配置，已清空密钥");
    moveSection(cfg.Qwen35Flash, "qwen35_flash",
                "[api-config] 后台未启用 Qwen3.5-Flash 翻译的 {} 区域配置，已清空密钥");

    if (auto st = writeBackTranslationRegions(cfg); !st) {
        m_console.setStatus("状态：保存翻译区域配置失败 - " + st.error().text());
    } else {
        std::string providerID = m_console.translationProviderID();
        // Only these two providers use the sections just moved, so a translator of another
        // provider keeps running undisturbed.
        if (providerID == translate::kProviderDashScope || providerID == translate::kProviderQwen35Flash) {
            if (auto rb = m_console.rebuildTranslator(providerID); !rb)
                m_console.setStatus("状态：切换翻译服务器区域后重载翻译失败 - " + rb.error().text());
        }
    }
    m_console.refreshASRStatusLine();
    m_console.setStatus(stopped ? "状态：已切换翻译服务器区域至 " + label + "，请重新启动 ASR"
                                : "状态：翻译服务器区域已切换至 " + label);
}

void ProviderConfigApplier::applyRegionProbeResults(const std::vector<dashscope::ProbeResult>& results,
                                                    bool autoSwitch) {
    // Without a region list there is nothing to relabel, and automatic switching is skipped along
    // with it.
    if (!m_console.regionSelectOptions()) return;
    std::vector<std::string> labels;
    for (const auto& r : results) labels.push_back(r.Label());
    // The index assumes that the results come as Singapore, then Beijing, the same order that
    // regionFromLabel relies on. Changing one means changing the other.
    int selected = m_console.currentDashScopeRegion() == dashscope::kBeijing ? 1 : 0;
    m_console.setRegionSelectOptions(labels, selected);
    // Runs after the list is filled, so the labels already show the new results when the region
    // changes.
    if (autoSwitch) autoSwitchRegion(results);
}

void ProviderConfigApplier::autoSwitchRegion(const std::vector<dashscope::ProbeResult>& results) {
    // The threshold is passed along with the current region, so the decision can weigh the gain
    // against it instead of following every small difference in latency.
    auto d = dashscope::ShouldAutoSwitchRegion(m_console.currentDashScopeRegion(), results, kAutoSwitchMinGainMs);
    if (!d.doSwitch) return;
    m_console.setStatus(
        fmt::format("状态：检测到「{}」延迟更低（{}），已自动切换翻译/识别服务器区域，如需固定可在下拉框手动选择",
                    dashscope::Label(d.target), d.reason));
    switchDashScopeRegion(d.target);
    m_console.probeDashScopeRegions(false);
}

}  // namespace orvanta::providers
