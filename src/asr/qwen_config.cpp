/*
 * Turns the asr_qwen.json document into a QwenRealtimeConfig and writes chosen keys of it back.
 * Loading resolves the path, decodes the document, fills gaps with defaults, derives region and
 * endpoint from each other, and last looks to the environment for a missing key. Saving goes the
 * other way through one ordered document, from which only the named keys are taken. The same
 * decode is handed to both directions as their check.
 */
#include "asr/qwen_config.hpp"
#include "asr/result.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "asr/local_config_dir.hpp"
#include "asr/settings_rewrite.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace orvanta::asr {

namespace {

bool blank(std::string_view s) { return core::trim(s).empty(); }

// An unset variable and a blank one both give an empty string, so the caller needs one test for
// either.
std::string envTrimmed(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(core::trim(v)) : std::string();
}

// The braced list finishes its reads before the loop looks at a status, so c may be partly filled
// on failure; the first failure in list order is returned.
core::Status decode(const nlohmann::json& doc, QwenRealtimeConfig& c) {
    core::JSONFields f(doc, core::KeyMatch::Exact);
    for (auto st : {f.read("enabled", c.Enabled), f.read("region", c.Region),
                    f.read("workspace_id", c.WorkspaceID), f.read("api_key", c.APIKey),
                    f.read("model", c.Model), f.read("base_url", c.BaseURL),
                    f.read("format", c.Format), f.read("sample_rate", c.SampleRate),
                    f.read("language", c.Language), f.read("hotwords", c.Hotwords),
                    f.read("vad_threshold", c.VADThreshold),
                    f.read("silence_duration_ms", c.SilenceDurationMS),
                    f.read("manual_turn_detection", c.ManualTurnDetection)}) {
        if (!st) return st;
    }
    return {};
}

// Decodes into a throwaway record: only the verdict matters to the load and patch helpers.
core::Status check(const nlohmann::json& doc) {
    QwenRealtimeConfig scratch;
    return decode(doc, scratch);
}

}  // namespace

dashscope::Region QwenRealtimeConfig::CurrentRegion() const {
    if (!blank(Region)) return dashscope::NormalizeRegion(Region);
    return dashscope::DetectRegionFromASRURL(BaseURL);
}

core::Status QwenRealtimeConfig::Validate() const {
    if (!Enabled) return core::fail("qwen realtime asr 未启用");
    if (blank(APIKey)) return core::fail("qwen realtime api_key 未配置");
    return {};
}

// A set region decides the endpoint and replaces a BaseURL already there; without one the region
// is detected from BaseURL, which is built only when blank.
QwenRealtimeConfig ApplyRegion(QwenRealtimeConfig cfg) {
    if (!blank(cfg.Region)) {
        cfg.Region = dashscope::NormalizeRegion(cfg.Region);
        cfg.BaseURL = dashscope::ASRBaseURLForWorkspace(cfg.Region, cfg.WorkspaceID);
        return cfg;
    }
    cfg.Region = dashscope::DetectRegionFromASRURL(cfg.BaseURL);
    if (blank(cfg.BaseURL)) cfg.BaseURL = dashscope::ASRBaseURLForWorkspace(cfg.Region, cfg.WorkspaceID);
    return cfg;
}

core::Result<QwenRealtimeConfig> LoadQwenRealtimeConfig(std::string_view pathIn) {
    auto path = resolveConfigPath(pathIn, kQwenConfigFile);
    auto doc = loadSettingsDocument(path, "[qwen-asr]", check);
    if (!doc) return core::fail(doc.error());
    QwenRealtimeConfig cfg;
    if (auto st = decode(*doc, cfg); !st) return core::fail(st.error());

    // The workspace becomes part of a host name: anything but a DNS label is refused.
    if (auto ws = dashscope::checkWorkspaceID(cfg.WorkspaceID); !ws) {
        // A refused workspace does not fail the load. It is cleared before ApplyRegion runs,
        // because the endpoint may be built from it.
        core::logf("[qwen-asr] config_workspace_rejected err={}", ws.error().text());
        cfg.WorkspaceID.clear();
    } else {
        cfg.WorkspaceID = *ws;
    }
    if (cfg.Model.empty()) cfg.Model = std::string(kDefaultQwenModel);
    cfg = ApplyRegion(std::move(cfg));
    if (cfg.Format.empty()) cfg.Format = "pcm";
    if (cfg.SampleRate == 0) cfg.SampleRate = kCaptureSampleRate;
    // A key in the file wins; the second variable is tried only when the first is unset or blank.
    if (blank(cfg.APIKey)) {
        cfg.APIKey = envTrimmed("DASHSCOPE_API_KEY");
        if (cfg.APIKey.empty()) cfg.APIKey = envTrimmed("QWEN_ASR_API_KEY");
    }
    return cfg;
}

namespace {

// ordered_json keeps the order of these assignments in the file. Empty region and workspace are
// left out, while unset optionals are written as null.
nlohmann::ordered_json qwenDocument(const QwenRealtimeConfig& c) {
    nlohmann::ordered_json doc;
    doc["enabled"] = c.Enabled;
    if (!c.Region.empty()) doc["region"] = c.Region;
    if (!c.WorkspaceID.empty()) doc["workspace_id"] = c.WorkspaceID;
    doc["api_key"] = c.APIKey;
    doc["model"] = c.Model;
    doc["base_url"] = c.BaseURL;
    doc["format"] = c.Format;
    doc["sample_rate"] = c.SampleRate;
    doc["language"] = c.Language;
    if (c.Hotwords)
        doc["hotwords"] = *c.Hotwords;
    else
        doc["hotwords"] = nullptr;
    if (c.VADThreshold)
        core::setJSONNumber(doc, "vad_threshold", *c.VADThreshold);
    else
        doc["vad_threshold"] = nullptr;
    if (c.SilenceDurationMS)
        doc["silence_duration_ms"] = *c.SilenceDurationMS;
    else
        doc["silence_duration_ms"] = nullptr;
    doc["manual_turn_detection"] = c.ManualTurnDetection;
    return doc;
}

}  // namespace

std::string encodeQwenRealtimeConfig(const QwenRealtimeConfig& c) {
    // With replace, bytes that are not valid UTF-8 become U+FFFD, where the default handler would
    // throw.
    return qwenDocument(c).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

core::Status SaveQwenRealtimeKeys(std::string_view pathIn, const QwenRealtimeConfig& cfg,
                                  std::span<const std::string_view> keys) {
    auto path = resolveConfigPath(pathIn, kQwenConfigFile);
    // Two documents go in: the full one supplies the values of the listed keys, the blanked one is
    // the text for a file that does not exist yet.
    return patchSettingsKeys(path, check, qwenDocument(cfg), keys, encodeQwenRealtimeConfig(blankedForDisk(cfg)));
}

core::Status SaveQwenRealtimeConfig(std::string_view path, const QwenRealtimeConfig& cfg) {
    static constexpr std::string_view kSaved[] = {"enabled",  "region",        "format",
                                                  "sample_rate", "language",   "hotwords",
                                                  "vad_threshold", "silence_duration_ms", "manual_turn_detection"};
    return SaveQwenRealtimeKeys(path, cfg, kSaved);
}

core::Status SaveQwenRealtimeRegion(std::string_view path, const QwenRealtimeConfig& cfg) {
    return SaveQwenRealtimeKeys(path, cfg, kQwenRegionKeys);
}

}  // namespace orvanta::asr
