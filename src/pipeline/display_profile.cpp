/*
 * Supplies the tuning values of the two display modes and applies them. Compiled defaults are
 * overlaid with a JSON document in which only positive numbers count, and activeDisplayProfiles
 * keeps the result for the life of the process. The functions ending in ForMode read one value
 * from a table and replace a non-positive one with a usable default; applyDisplayModeToPipeline
 * passes such values to the cue store and the recognition engine. The chosen mode itself is kept
 * in the preferences, apart from the profiles.
 */
#include "pipeline/display_profile.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "configs/settings_files.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/prefs.hpp"
#include "core/strings.hpp"
#include "pipeline/utterance_projection.hpp"
#include "textfix/unicode_props.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::pipeline {
namespace {

using Json = nlohmann::json;

// Pairs a JSON key with the member it fills. decodeProfile and mergeDisplayProfile walk the same
// list, so one entry makes an integer field both readable and mergeable. AppendGateScale is not an
// integer field and is handled separately in both.
struct IntField {
    std::string_view key;
    std::int64_t DisplayProfile::*field;
};

constexpr IntField kIntFields[] = {
    {"asr_silence_duration_ms", &DisplayProfile::ASRSilenceDurationMS},
    {"long_text_rune_limit", &DisplayProfile::LongTextRuneLimit},
    {"locked_cue_count", &DisplayProfile::LockedCueCount},
    {"max_translation_append_runes", &DisplayProfile::MaxTranslationAppendRunes},
    {"stream_chunk_throttle_ms", &DisplayProfile::StreamChunkThrottleMS},
    {"initial_asr_live_min_runes", &DisplayProfile::InitialASRLiveMinRunes},
    {"initial_translation_preview_min_runes", &DisplayProfile::InitialPreviewMinRunes},
    {"qwen_interim_precommit_min_runes", &DisplayProfile::QwenInterimPrecommitRunes},
    {"qwen_interim_clause_min_runes", &DisplayProfile::QwenInterimClauseMinRunes},
    {"qwen_interim_force_commit_ms", &DisplayProfile::QwenInterimForceCommitMS},
    {"qwen_interim_force_min_runes", &DisplayProfile::QwenInterimForceMinRunes},
    {"qwen_max_interim_duration_ms", &DisplayProfile::QwenMaxInterimDurationMS},
    {"max_parallel_translations", &DisplayProfile::MaxParallelTranslations},
    {"secondary_target_delay_ms", &DisplayProfile::SecondaryTargetDelayMS},
    {"min_append_runes_to_dispatch", &DisplayProfile::MinAppendRunesToDispatch},
};
constexpr std::string_view kAppendGateScaleKey = "append_gate_scale";
constexpr std::string_view kDisplayProfilesTag = "[display-profiles]";

// One mode's object of the file, read over an all-zero record; a wrong type fails the document.
core::Result<DisplayProfile> decodeProfile(const Json& obj, std::string_view mode) {
    DisplayProfile p;
    if (!obj.is_object()) return core::fail(std::string("display profile ") + std::string(mode) + " is not an object");
    core::JSONFields fields(obj, core::KeyMatch::IgnoreASCIICase, std::string(mode));
    for (const auto& f : kIntFields) {
        if (!fields.read(f.key, p.*(f.field))) return core::fail("字段 " + fields.keyName(f.key) + " 类型不对");
    }
    if (!fields.read(kAppendGateScaleKey, p.AppendGateScale))
        return core::fail("字段 " + fields.keyName(kAppendGateScaleKey) + " 类型不对");
    return p;
}

// Zero or less in the file's record means "not given", so a document can raise or lower a value
// but cannot switch it to 0. With a base LongTextRuneLimit of 24, a document value of 30 gives 30,
// while 0 leaves 24.
DisplayProfile mergeDisplayProfile(const DisplayProfile& base, const DisplayProfile& file) {
    DisplayProfile out = base;
    for (const auto& f : kIntFields) {
        if (file.*(f.field) > 0) out.*(f.field) = file.*(f.field);
    }
    if (file.AppendGateScale > 0) out.AppendGateScale = file.AppendGateScale;
    return out;
}

}  // namespace

std::string_view DisplayModeText(DisplayMode mode) {
    return mode == DisplayMode::FollowRead ? kDisplayModeFollowRead : kDisplayModeProjection;
}

std::string_view Label(DisplayMode mode) {
    return mode == DisplayMode::FollowRead ? "跟读" : "投屏";
}

// Case and surrounding spaces do not matter. Text that is not recognised, the empty string
// included, gives Projection.
DisplayMode ParseDisplayMode(std::string_view text) {
    std::string t(core::trim(textfix::unicodeLower(text)));
    if (t == "follow_read" || t == "跟读") return DisplayMode::FollowRead;
    return DisplayMode::Projection;
}

// Looks under the current key, then under the legacy one, and takes follow-read when both are
// blank. A stored but unknown text is different: it goes through ParseDisplayMode and gives
// Projection.
DisplayMode LoadDisplayMode(const core::PreferenceStore* prefs) {
    if (!prefs) return DisplayMode::FollowRead;
    std::string v(core::trim(prefs->getString(core::prefkeys::kDisplayMode, "")));
    if (v.empty()) v = std::string(core::trim(prefs->getString(kLegacyDisplayModeKey, "")));
    if (v.empty()) v = std::string(kDisplayModeFollowRead);
    return ParseDisplayMode(v);
}

// Writes only the current key, which LoadDisplayMode reads first, so a saved mode takes precedence
// over a legacy value.
void SaveDisplayMode(core::PreferenceStore* prefs, DisplayMode mode) {
    if (!prefs) return;
    prefs->setString(core::prefkeys::kDisplayMode, DisplayModeText(mode));
}

// Both labels can be given back to ParseDisplayMode: "跟读" is matched there by name, and "投屏"
// reaches Projection through the default.
std::vector<std::string> DisplayModeOptions() {
    return {"投屏", "跟读"};
}

DisplayProfileTable compiledDisplayProfiles() {
    DisplayProfileTable t;
    // The 0 in MaxParallelTranslations does not stop translation: maxParallelTranslationsForMode
    // reads it as 1.
    t.projection = DisplayProfile{
        .ASRSilenceDurationMS = kDefaultASRSilenceMS,
        .LongTextRuneLimit = 24,
        .LockedCueCount = kDefaultMaxCues,
        .MaxTranslationAppendRunes = 180,
        .StreamChunkThrottleMS = 120,
        .InitialASRLiveMinRunes = 1,
        .InitialPreviewMinRunes = 1,
        .QwenInterimPrecommitRunes = 4,
        .QwenInterimClauseMinRunes = 2,
        .QwenInterimForceCommitMS = 700,
        .QwenInterimForceMinRunes = 2,
        .QwenMaxInterimDurationMS = 2800,
        .AppendGateScale = 1.0,
        .MaxParallelTranslations = 0,
        .SecondaryTargetDelayMS = 0,
        .MinAppendRunesToDispatch = 0,
    };
    // Follow-read mode answers sooner: a shorter silence and force-commit, smaller appends, no
    // append gate, and a second translation may run beside the first.
    t.followRead = DisplayProfile{
        .ASRSilenceDurationMS = 520,
        .LongTextRuneLimit = 0,
        .LockedCueCount = kDefaultMaxCues,
        .MaxTranslationAppendRunes = 140,
        .StreamChunkThrottleMS = 60,
        .InitialASRLiveMinRunes = 1,
        .InitialPreviewMinRunes = 1,
        .QwenInterimPrecommitRunes = 4,
        .QwenInterimClauseMinRunes = 2,
        .QwenInterimForceCommitMS = 650,
        .QwenInterimForceMinRunes = 2,
        .QwenMaxInterimDurationMS = 2800,
        .AppendGateScale = 0.0,
        .MaxParallelTranslations = 2,
        .SecondaryTargetDelayMS = 280,
        .MinAppendRunesToDispatch = 0,
    };
    return t;
}

// A mode missing from the document keeps its base profile. One bad field fails the whole document,
// even if the other mode was already merged, because the merged values live only in out until the
// end.
core::Result<DisplayProfileTable> mergeDisplayProfilesDocument(std::string_view json, const DisplayProfileTable& base) {
    auto doc = core::parseJSONObject(json);
    if (!doc) return core::fail("display profiles: " + doc.error().text());
    core::JSONFields modes(*doc, core::KeyMatch::IgnoreASCIICase);
    DisplayProfileTable out = base;
    if (const Json* p = modes.member(kDisplayModeProjection)) {
        auto profile = decodeProfile(*p, kDisplayModeProjection);
        if (!profile) return core::fail(profile.error());
        out.projection = mergeDisplayProfile(base.projection, *profile);
    }
    if (const Json* f = modes.member(kDisplayModeFollowRead)) {
        auto profile = decodeProfile(*f, kDisplayModeFollowRead);
        if (!profile) return core::fail(profile.error());
        out.followRead = mergeDisplayProfile(base.followRead, *profile);
    }
    return out;
}

DisplayProfileTable LoadDisplayProfiles(std::string_view path, const EmbeddedReader& embedded) {
    const DisplayProfileTable defaults = compiledDisplayProfiles();
    std::string p(core::trim(path));
    if (p.empty()) p = std::string(kDisplayProfilesPath);
    // Normalizing works on the path text alone, without touching the disk: "configs/./a.json"
    // becomes "configs/a.json".
    std::string file = std::filesystem::path(p).lexically_normal().string();
    // Whichever document is loaded, it is merged over the compiled defaults, so a key it leaves
    // out takes its compiled value.
    auto loaded = configs::loadSettingsFile<DisplayProfileTable>(
        file, kDisplayProfilesTag,
        [&](const configs::ConfigDocument& doc) {
            auto merged = mergeDisplayProfilesDocument(doc.text, defaults);
            if (!merged)
                core::logf("{} {} 无法使用，使用内置默认值: {}", kDisplayProfilesTag, file, merged.error().text());
            return merged;
        },
        embedded);
    // If no document could be used the compiled table is returned, so callers always get a
    // complete table and need no error path.
    return loaded.value_or(defaults);
}

const DisplayProfileTable& activeDisplayProfiles() {
    // Loaded on the first call, with the once-only initialization C++ gives local statics. Later
    // edits to the file have no effect until the process restarts.
    static const DisplayProfileTable table = LoadDisplayProfiles();
    return table;
}

int lockedCueCountForMode(DisplayMode mode, const DisplayProfileTable& table) {
    std::int64_t n = table.forMode(mode).LockedCueCount;
    if (n <= 0) return kDefaultMaxCues;
    // Clamped before the cast, as a larger number would not survive it: with a 32-bit int,
    // 3000000000 gives 2147483647.
    return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(n);
}

// The mode's own value wins over the caller's. With the compiled follow-read value of 520, a
// fallback of 800 is ignored; it counts only when the profile's value is 0 or less, and a fallback
// below 1 then gives way to kDefaultASRSilenceMS.
std::int64_t asrSilenceMSForMode(DisplayMode mode, std::int64_t fallbackMs, const DisplayProfileTable& table) {
    std::int64_t v = table.forMode(mode).ASRSilenceDurationMS;
    if (v > 0) return v;
    return fallbackMs < 1 ? kDefaultASRSilenceMS : fallbackMs;
}

int maxParallelTranslationsForMode(DisplayMode mode, const DisplayProfileTable& table) {
    std::int64_t n = table.forMode(mode).MaxParallelTranslations;
    // At least one translation must be allowed to run, so an unset limit becomes 1.
    if (n <= 0) return 1;
    return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(n);
}

// Works on a copy and leaves the caller's profile as it was. The append minimum and the three
// waits are cleared in both modes, so only Name depends on the mode; the remaining fields are
// carried over.
translationGateProfile gateProfileForDisplayMode(const translationGateProfile& profile, DisplayMode mode) {
    translationGateProfile out = profile;
    out.Name = mode == DisplayMode::FollowRead ? "follow_read_fast" : "projection_segment";
    out.MinAppendRunes = 0;
    out.AppendGate = std::chrono::milliseconds(0);
    out.Dispatch = std::chrono::milliseconds(0);
    out.ResetCooldown = std::chrono::milliseconds(0);
    return out;
}

// The store and the engine are each optional, and a null one is skipped. The values are applied in
// every phase; Startup only adds two log lines.
void applyDisplayModeToPipeline(DisplayMode mode, ProjCueStore* store, SilenceDurationTarget* qwenEngine,
                                std::optional<std::int64_t> configuredSilenceMs, std::string_view sourceLang,
                                ModeApplyPhase phase, const DisplayProfileTable& table) {
    const std::string_view text = DisplayModeText(mode);
    const std::string_view label = Label(mode);
    if (store) store->SetMaxCues(lockedCueCountForMode(mode, table));
    if (qwenEngine) {
        // The configured silence is just the fallback here: it takes effect only when the mode's
        // profile has no positive value.
        std::int64_t ms = asrSilenceMSForMode(mode, configuredSilenceMs.value_or(kDefaultASRSilenceMS), table);
        // A refused silence update is logged and does not undo the cue limit set above.
        if (auto st = qwenEngine->SetSilenceDurationMS(ms, sourceLang); !st) {
            core::logf("[display_mode] asr silence update err= {}", st.error().text());
        } else {
            core::logf("[display_mode] asr silence_ms= {} mode= {} label= {}", ms, text, label);
        }
    }
    if (phase == ModeApplyPhase::Startup) {
        core::logf("[display_mode] profile applied mode= {} label= {}", text, label);
        core::logf("[display_mode] active= {} label= {} parallel= false max_parallel= {}", text, label,
                   maxParallelTranslationsForMode(mode, table));
    }
}

}  // namespace orvanta::pipeline
