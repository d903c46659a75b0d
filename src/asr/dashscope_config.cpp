/*
 * Carries the inference engine's settings between a JSON file, a record that mirrors it and the
 * record the engine runs on. Loading decodes the file and repairs only the context length, so
 * blank fields stay visible as blank; the conversion to the runtime record is where defaults are
 * filled in. Saving goes the other way through one full document, from which the named keys are
 * patched into the file. A new setting therefore has to be added to the decoder, the document
 * builder, the runtime copy if the engine needs it, and the list of saved keys.
 */
#include "asr/dashscope_config.hpp"
#include "asr/result.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "asr/local_config_dir.hpp"
#include "asr/settings_rewrite.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "dashscope/region.hpp"

namespace orvanta::asr {

namespace {

// Text of nothing but whitespace counts as unset, the same as an empty string.
bool blank(std::string_view s) { return core::trim(s).empty(); }

// The braced list is built in full before the loop starts, so all fields are read even when an
// early one fails. The error returned is the first in list order, and the record may by then be
// partly filled, so callers drop it on failure.
core::Status decode(const nlohmann::json& doc, DashScopeInferenceFileConfig& c) {
    core::JSONFields f(doc, core::KeyMatch::Exact);
    for (auto st : {f.read("enabled", c.Enabled), f.read("region", c.Region),
                    f.read("workspace_id", c.WorkspaceID), f.read("api_key", c.APIKey),
                    f.read("model", c.Model), f.read("base_url", c.BaseURL),
                    f.read("format", c.Format), f.read("sample_rate", c.SampleRate),
                    f.read("semantic_punctuation_enabled", c.SemanticPunctuation),
                    f.read("max_sentence_silence", c.MaxSentenceSilenceMS),
                    f.read("multi_threshold_mode_enabled", c.MultiThresholdMode),
                    f.read("heartbeat", c.Heartbeat),
                    f.read("speech_noise_threshold", c.SpeechNoiseThreshold),
                    f.read("context_enabled", c.ContextEnabled),
                    f.read("context_max_sentences", c.ContextMaxSentences)}) {
        if (!st) return st;
    }
    return {};
}

// Runs the same decoder into a record that is thrown away, so a document passes here exactly when
// a load could decode it.
core::Status check(const nlohmann::json& doc) {
    DashScopeInferenceFileConfig scratch;
    return decode(doc, scratch);
}

}  // namespace

core::Result<DashScopeInferenceFileConfig> LoadDashScopeInferenceConfig(std::string_view pathIn) {
    auto path = resolveConfigPath(pathIn, kDashScopeConfigFile);
    auto doc = loadSettingsDocument(path, "[ds-inference]", check);
    if (!doc) return core::fail(doc.error());
    DashScopeInferenceFileConfig cfg;
    if (auto st = decode(*doc, cfg); !st) return core::fail(st.error());
    // A value out of range becomes 5 and is not moved to the nearest bound: 0 gives 5, not 1, and
    // 3 stays 3.
    if (cfg.ContextMaxSentences < 1 || cfg.ContextMaxSentences > 5) cfg.ContextMaxSentences = 5;
    return cfg;
}

namespace {

// The ordered document keeps keys in the order they are assigned here, which sets their order in
// the encoded text.
nlohmann::ordered_json dashScopeDocument(const DashScopeInferenceFileConfig& c) {
    nlohmann::ordered_json doc;
    doc["enabled"] = c.Enabled;
    doc["region"] = c.Region;
    doc["workspace_id"] = c.WorkspaceID;
    doc["api_key"] = c.APIKey;
    doc["model"] = c.Model;
    doc["base_url"] = c.BaseURL;
    doc["format"] = c.Format;
    doc["sample_rate"] = c.SampleRate;
    doc["semantic_punctuation_enabled"] = c.SemanticPunctuation;
    doc["max_sentence_silence"] = c.MaxSentenceSilenceMS;
    doc["multi_threshold_mode_enabled"] = c.MultiThresholdMode;
    doc["heartbeat"] = c.Heartbeat;
    // An unset threshold is written as null, so the key stays in the document and differs from a
    // threshold of zero.
    if (c.SpeechNoiseThreshold)
        core::setJSONNumber(doc, "speech_noise_threshold", *c.SpeechNoiseThreshold);
    else
        doc["speech_noise_threshold"] = nullptr;
    doc["context_enabled"] = c.ContextEnabled;
    doc["context_max_sentences"] = c.ContextMaxSentences;
    return doc;
}

}  // namespace

std::string encodeDashScopeInferenceConfig(const DashScopeInferenceFileConfig& c) {
    // Bytes that are not valid UTF-8 are replaced; with the library's default handler dump would
    // throw on them.
    return dashScopeDocument(c).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

core::Status SaveDashScopeInferenceKeys(std::string_view pathIn, const DashScopeInferenceFileConfig& cfg,
                                        std::span<const std::string_view> keys) {
    auto path = resolveConfigPath(pathIn, kDashScopeConfigFile);
    // The values for the named keys come from cfg as it stands, while the whole encoded document
    // is made from the blankedForDisk copy.
    return patchSettingsKeys(path, check, dashScopeDocument(cfg), keys,
                             encodeDashScopeInferenceConfig(blankedForDisk(cfg)));
}

core::Status SaveDashScopeInferenceConfig(std::string_view path, const DashScopeInferenceFileConfig& cfg) {
    // workspace_id, api_key, model and base_url are left out, so a change to one of them in cfg is
    // not among the keys this save names.
    static constexpr std::string_view kSaved[] = {
        "enabled",   "region",  "format", "sample_rate", "semantic_punctuation_enabled", "max_sentence_silence",
        "multi_threshold_mode_enabled", "heartbeat", "speech_noise_threshold", "context_enabled",
        "context_max_sentences"};
    return SaveDashScopeInferenceKeys(path, cfg, kSaved);
}

core::Status SaveDashScopeInferenceRegion(std::string_view path, const DashScopeInferenceFileConfig& cfg) {
    return SaveDashScopeInferenceKeys(path, cfg, kDashScopeRegionKeys);
}

// The two context settings are not copied, so they must be read from the file record. An API key
// that is blank stays blank, as no default is filled in for it.
DashScopeInferenceConfig DashScopeInferenceFileConfig::Runtime() const {
    DashScopeInferenceConfig r;
    r.Enabled = Enabled;
    r.Region = Region;
    r.WorkspaceID = WorkspaceID;
    r.APIKey = APIKey;
    r.Model = Model;
    r.BaseURL = BaseURL;
    r.Format = Format;
    r.SampleRate = SampleRate;
    r.SemanticPunctuation = SemanticPunctuation;
    r.MaxSentenceSilenceMS = MaxSentenceSilenceMS;
    r.MultiThresholdMode = MultiThresholdMode;
    r.Heartbeat = Heartbeat;
    r.SpeechNoiseThreshold = SpeechNoiseThreshold;
    return ApplyInferenceDefaults(std::move(r));
}

DashScopeInferenceConfig ApplyInferenceDefaults(DashScopeInferenceConfig cfg) {
    // The region comes first because the built-in workspace and the base URL are both looked up by
    // it.
    cfg.Region = dashscope::NormalizeRegion(cfg.Region);
    if (!blank(cfg.WorkspaceID)) {
        // The workspace becomes part of a host name: anything but a DNS label is refused.
        if (auto ws = dashscope::checkWorkspaceID(cfg.WorkspaceID); !ws) {
            core::logf("[ds-inference] config_workspace_rejected err={}", ws.error().text());
            // Clearing a refused id lets the next step put the region's built-in workspace in its
            // place, so a bad id does not stop the configuration.
            cfg.WorkspaceID.clear();
        }
    }
    if (blank(cfg.WorkspaceID)) cfg.WorkspaceID = dashscope::builtInWorkspaceID(cfg.Region);
    // This must follow the workspace steps, since the address is built from the final id. A base
    // URL already set is kept, whatever the region or workspace.
    if (blank(cfg.BaseURL)) cfg.BaseURL = dashscope::InferenceBaseURLForWorkspace(cfg.Region, cfg.WorkspaceID);
    if (blank(cfg.Model)) cfg.Model = std::string(kDefaultInferenceModel);
    if (blank(cfg.Format)) cfg.Format = "pcm";
    if (cfg.SampleRate < 1) cfg.SampleRate = kCaptureSampleRate;
    cfg.Heartbeat = true;
    // Zero or less means unset and takes the default; without this step the clamp would turn it
    // into the minimum. A positive value below the minimum is still raised to it.
    if (cfg.MaxSentenceSilenceMS < 1) cfg.MaxSentenceSilenceMS = kDefaultSentenceSilenceMs;
    cfg.MaxSentenceSilenceMS = std::clamp(cfg.MaxSentenceSilenceMS, kMinSentenceSilenceMs, kMaxSentenceSilenceMs);
    return cfg;
}

}  // namespace orvanta::asr
