#pragma once
// The two display modes and the per-mode display-profile table: compiled defaults, overridable
// by configs/display_profiles.json or its embedded copy, loaded once at start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "pipeline/config_documents.hpp"
#include "pipeline/translation_text.hpp"

namespace orvanta::core {
class PreferenceStore;
}

namespace orvanta::pipeline {

class ProjCueStore;

enum class DisplayMode { Projection, FollowRead };

inline constexpr std::string_view kDisplayModeProjection = "projection";
inline constexpr std::string_view kDisplayModeFollowRead = "follow_read";
inline constexpr std::string_view kLegacyDisplayModeKey = "display_mode";
inline constexpr std::string_view kDisplayProfilesPath = "configs/display_profiles.json";
// The silence that ends a sentence for the Qwen recognition engine when neither the mode's
// profile nor the Qwen settings give one.
inline constexpr std::int64_t kDefaultASRSilenceMS = 700;

std::string_view DisplayModeText(DisplayMode mode);
// "跟读" for follow_read, "投屏" otherwise.
std::string_view Label(DisplayMode mode);
DisplayMode ParseDisplayMode(std::string_view text);
DisplayMode LoadDisplayMode(const core::PreferenceStore* prefs);
void SaveDisplayMode(core::PreferenceStore* prefs, DisplayMode mode);
std::vector<std::string> DisplayModeOptions();

struct DisplayProfile {
    std::int64_t ASRSilenceDurationMS = 0;
    std::int64_t LongTextRuneLimit = 0;
    std::int64_t LockedCueCount = 0;
    std::int64_t MaxTranslationAppendRunes = 0;
    std::int64_t StreamChunkThrottleMS = 0;
    std::int64_t InitialASRLiveMinRunes = 0;
    std::int64_t InitialPreviewMinRunes = 0;
    std::int64_t QwenInterimPrecommitRunes = 0;
    std::int64_t QwenInterimClauseMinRunes = 0;
    std::int64_t QwenInterimForceCommitMS = 0;
    std::int64_t QwenInterimForceMinRunes = 0;
    std::int64_t QwenMaxInterimDurationMS = 0;
    double AppendGateScale = 0;
    std::int64_t MaxParallelTranslations = 0;
    std::int64_t SecondaryTargetDelayMS = 0;
    std::int64_t MinAppendRunesToDispatch = 0;

    bool operator==(const DisplayProfile&) const = default;
};

// The live table: projection first; every mode but follow_read reads the projection row.
struct DisplayProfileTable {
    DisplayProfile projection;
    DisplayProfile followRead;

    const DisplayProfile& forMode(DisplayMode mode) const {
        return mode == DisplayMode::FollowRead ? followRead : projection;
    }
    bool operator==(const DisplayProfileTable&) const = default;
};

DisplayProfileTable compiledDisplayProfiles();
// Decodes a displayProfilesFile document over the defaults (values > 0 replace them).
core::Result<DisplayProfileTable> mergeDisplayProfilesDocument(std::string_view json, const DisplayProfileTable& base);
// Blank path: configs/display_profiles.json, relative to the working folder.
DisplayProfileTable LoadDisplayProfiles(std::string_view path = {},
                                        const EmbeddedReader& embedded = defaultEmbeddedReader());

// The table loaded once, on first use, from the default path.
const DisplayProfileTable& activeDisplayProfiles();

int lockedCueCountForMode(DisplayMode mode, const DisplayProfileTable& table = activeDisplayProfiles());
std::int64_t asrSilenceMSForMode(DisplayMode mode, std::int64_t fallbackMs,
                                 const DisplayProfileTable& table = activeDisplayProfiles());
int maxParallelTranslationsForMode(DisplayMode mode, const DisplayProfileTable& table = activeDisplayProfiles());
translationGateProfile gateProfileForDisplayMode(const translationGateProfile& profile, DisplayMode mode);

// The recognition engine's silence setter, as the mode application sees it.
class SilenceDurationTarget {
public:
    virtual ~SilenceDurationTarget() = default;
    virtual core::Status SetSilenceDurationMS(std::int64_t ms, std::string_view sourceLang) = 0;
};

enum class ModeApplyPhase { Startup, Switch };

// Applies a mode to the cue store and, when the Qwen engine is the selected one (engine not
// null), to its silence duration; logs what it did.
void applyDisplayModeToPipeline(DisplayMode mode, ProjCueStore* store, SilenceDurationTarget* qwenEngine,
                                std::optional<std::int64_t> configuredSilenceMs, std::string_view sourceLang,
                                ModeApplyPhase phase, const DisplayProfileTable& table = activeDisplayProfiles());

}  // namespace orvanta::pipeline
