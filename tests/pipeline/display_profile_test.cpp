/*
 * Checks how a display mode is chosen and what it then changes. Mode names are parsed and stored
 * in preferences, a table of per-mode profiles is built from JSON over compiled defaults, and
 * accessors turn table values into usable numbers with fallbacks. The last test joins these by
 * applying a mode to a cue store and a fake engine, then reading the log. It replaces the
 * process-wide log sink while it runs, so the capture object has to outlive every call that logs.
 */
#include "pipeline/display_profile.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/log.hpp"
#include "core/prefs.hpp"
#include "pipeline/utterance_projection.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_home.hpp"

namespace orvanta::pipeline {
namespace {

using testing::TempDir;

// Failing with not_found takes the embedded document out of play, so a result can come only from
// the user file or the compiled defaults.
EmbeddedReader noEmbedded() {
    return [](std::string_view) -> core::Result<std::string_view> { return core::fail("none", core::errc::not_found); };
}

TEST(DisplayMode, ParsingLabelsAndOptions) {
    struct Case {
        const char* text;
        DisplayMode mode;
    } cases[] = {
        {"follow_read", DisplayMode::FollowRead},
        {" FOLLOW_READ ", DisplayMode::FollowRead},
        {"跟读", DisplayMode::FollowRead},
        {"投屏", DisplayMode::Projection},
        {"Projection ", DisplayMode::Projection},
        {"abc", DisplayMode::Projection},
        {"", DisplayMode::Projection},
    };
    // Case and surrounding blanks are ignored and both labels are accepted. Unknown or empty text
    // gives Projection.
    for (const auto& c : cases) EXPECT_EQ(ParseDisplayMode(c.text), c.mode) << c.text;
    EXPECT_EQ(Label(DisplayMode::FollowRead), "跟读");
    EXPECT_EQ(Label(DisplayMode::Projection), "投屏");
    EXPECT_EQ(DisplayModeOptions(), (std::vector<std::string>{"投屏", "跟读"}));
}

TEST(DisplayMode, LoadAndSave) {
    core::MemoryPreferenceStore prefs;
    // With nothing stored the result is FollowRead, although parsing empty text gives Projection.
    // A missing preference therefore cannot be handled by parsing an empty string.
    EXPECT_EQ(LoadDisplayMode(&prefs), DisplayMode::FollowRead);
    EXPECT_EQ(LoadDisplayMode(nullptr), DisplayMode::FollowRead);
    prefs.setString("display_mode", "projection");
    EXPECT_EQ(LoadDisplayMode(&prefs), DisplayMode::Projection);
    // Both keys are now set and disagree: ui.display_mode wins over display_mode, which counts
    // only when the first is absent.
    prefs.setString("ui.display_mode", " 跟读 ");
    EXPECT_EQ(LoadDisplayMode(&prefs), DisplayMode::FollowRead);
    SaveDisplayMode(&prefs, DisplayMode::Projection);
    // Saving writes the plain mode word, not the label shown to the user.
    EXPECT_EQ(prefs.getString("ui.display_mode"), "projection");
    SaveDisplayMode(nullptr, DisplayMode::Projection);  // nothing happens
}

TEST(DisplayProfiles, TheEmbeddedDocumentOverTheCompiledDefaults) {
    TempDir dir;
    // No file is written in the folder, so the loader falls through to the embedded document that
    // its default reader supplies.
    auto table = LoadDisplayProfiles(dir.file("configs/display_profiles.json"));
    const auto& p = table.projection;
    const auto& f = table.followRead;
    EXPECT_EQ(p.ASRSilenceDurationMS, 300);
    // The compiled follow-read silence is 520, as the accessor test shows, so 280 proves that the
    // embedded value was applied.
    EXPECT_EQ(f.ASRSilenceDurationMS, 280);
    EXPECT_EQ(p.LongTextRuneLimit, 12);
    EXPECT_EQ(f.LongTextRuneLimit, 0);
    EXPECT_EQ(p.StreamChunkThrottleMS, 120);
    EXPECT_EQ(f.StreamChunkThrottleMS, 35);
    EXPECT_EQ(p.MaxTranslationAppendRunes, 160);
    EXPECT_EQ(f.MaxTranslationAppendRunes, 120);
    EXPECT_EQ(p.QwenInterimForceCommitMS, 150);
    EXPECT_EQ(p.QwenMaxInterimDurationMS, 2800);
    EXPECT_DOUBLE_EQ(p.AppendGateScale, 1.0);
    EXPECT_DOUBLE_EQ(f.AppendGateScale, 0.0);
    EXPECT_EQ(p.MaxParallelTranslations, 0);
    EXPECT_EQ(f.MaxParallelTranslations, 2);
    EXPECT_EQ(f.SecondaryTargetDelayMS, 280);
    EXPECT_EQ(p.LockedCueCount, 200);
}

TEST(DisplayProfiles, AUserFileReplacesOnlyItsPositiveValues) {
    TempDir dir;
    const auto compiled = compiledDisplayProfiles();
    // Each call overwrites the same path, so no content carries over from one case to the next.
    auto load = [&](const char* content) {
        return LoadDisplayProfiles(dir.write("configs/display_profiles.json", content));
    };

    auto one = load(R"({"follow_read": {"locked_cue_count": 50}})");
    auto want = compiled;
    want.followRead.LockedCueCount = 50;
    EXPECT_EQ(one, want) << "the embedded document is not read when a user file exists";

    // Zero and negative numbers count as not set. They neither replace a default nor make the file
    // invalid.
    EXPECT_EQ(load(R"({"projection": {"asr_silence_duration_ms": 0}, "follow_read": {"asr_silence_duration_ms": -5}})"),
              compiled);
    EXPECT_EQ(
        load(R"({"projection": {"append_gate_scale": 2.5, "unknown_key": "ignored"}})").projection.AppendGateScale,
        2.5);
    // Section and member names match whatever their case.
    EXPECT_EQ(load(R"({"PROJECTION": {"Locked_Cue_Count": 10}})").projection.LockedCueCount, 10);
    EXPECT_EQ(load(R"({"projection": null})"), compiled);

    // One bad member rejects the whole file. In the last sample follow_read holds a valid 10, yet
    // it is dropped because the later append_gate_scale has the wrong type. Numbers in quotes and
    // fractions for a whole-number field are rejected as well.
    for (const char* broken :
         {R"({"projection": {"locked_cue_count": 10,})", R"({"projection": {"locked_cue_count": "10"}})",
          R"({"projection": {"locked_cue_count": 1.5}})", R"({"projection": [1]})", R"("text")",
          R"({"follow_read": {"locked_cue_count": 10}, "projection": {"append_gate_scale": "x"}})"}) {
        EXPECT_EQ(load(broken), compiled) << broken;
    }
}

TEST(DisplayProfiles, PathsAreCleanedAndMissingEverythingGivesCompiledDefaults) {
    TempDir dir;
    dir.write("configs/display_profiles.json", R"({"projection": {"locked_cue_count": 7}})");
    // Opened as written, this path needs a folder named other, which the test does not make.
    // Removing "other/.." as text leads to the file holding 7.
    auto viaDots = LoadDisplayProfiles(dir.file("other/../configs/./display_profiles.json"), noEmbedded());
    EXPECT_EQ(viaDots.projection.LockedCueCount, 7);
    // With neither a user file nor an embedded document the loader still returns a full table
    // instead of an error.
    EXPECT_EQ(LoadDisplayProfiles(dir.file("absent/display_profiles.json"), noEmbedded()), compiledDisplayProfiles());
}

TEST(DisplayProfiles, Accessors) {
    DisplayProfileTable zero{};
    // A zero in the table means not set, so the accessor supplies 200.
    EXPECT_EQ(lockedCueCountForMode(DisplayMode::Projection, zero), 200);
    // The silence comes from the profile if positive, then from the caller's value, then from the
    // built-in 700. Here both are zero, giving 700; the next line passes 450 and gets it back.
    EXPECT_EQ(asrSilenceMSForMode(DisplayMode::Projection, 0, zero), 700);
    EXPECT_EQ(asrSilenceMSForMode(DisplayMode::Projection, 450, zero), 450);
    auto compiled = compiledDisplayProfiles();
    EXPECT_EQ(maxParallelTranslationsForMode(DisplayMode::Projection, compiled), 1);
    EXPECT_EQ(maxParallelTranslationsForMode(DisplayMode::FollowRead, compiled), 2);
    // The compiled profile's 520 takes precedence over the caller's 900.
    EXPECT_EQ(asrSilenceMSForMode(DisplayMode::FollowRead, 900, compiled), 520);

    auto gate = gateProfileForSourceLang("zh");
    auto follow = gateProfileForDisplayMode(gate, DisplayMode::FollowRead);
    EXPECT_EQ(follow.Name, "follow_read_fast");
    EXPECT_EQ(follow.MinAppendRunes, 0);
    EXPECT_EQ(follow.Dispatch.count(), 0);
    EXPECT_EQ(gateProfileForDisplayMode(gate, DisplayMode::Projection).Name, "projection_segment");
}

class FakeEngine final : public SilenceDurationTarget {
public:
    core::Status SetSilenceDurationMS(std::int64_t ms, std::string_view lang) override {
        // The call is recorded before the failure check, so failed attempts count in calls too.
        // The language is copied because the view may not outlive the call.
        calls.push_back({ms, std::string(lang)});
        if (failWith.empty()) return {};
        return core::fail(failWith);
    }
    std::vector<std::pair<std::int64_t, std::string>> calls;
    // Empty means success; other text becomes the error message.
    std::string failWith;
};

// The sink holds a pointer to this object, so it must stay in place while installed. The mutex
// covers lines being appended by the sink while has() searches them.
struct LogCapture {
    std::mutex mu;
    std::vector<std::string> lines;
    LogCapture() {
        core::setLogSink([this](std::string_view line) {
            std::lock_guard lock(mu);
            lines.emplace_back(line);
        });
    }
    // The body runs before the members are destroyed, so the sink is gone before lines and mu are.
    ~LogCapture() { core::setLogSink(nullptr); }
    bool has(std::string_view text) {
        std::lock_guard lock(mu);
        for (const auto& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

TEST(ApplyDisplayMode, SetsTheCueCountAndTheEngineSilence) {
    LogCapture log;
    orvanta::testing::ManualClock clock;
    ProjCueStore store(200, clock);
    FakeEngine engine;
    auto table = compiledDisplayProfiles();
    // 40 differs from the store's initial 200, so the check below cannot pass unless the mode was
    // applied.
    table.followRead.LockedCueCount = 40;

    applyDisplayModeToPipeline(DisplayMode::FollowRead, &store, &engine, std::nullopt, "中文", ModeApplyPhase::Startup,
                               table);
    EXPECT_EQ(store.MaxCues(), 40);
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0], (std::pair<std::int64_t, std::string>{520, "中文"}));
    EXPECT_TRUE(log.has("[display_mode] asr silence_ms= 520 mode= follow_read label= 跟读"));
    EXPECT_TRUE(log.has("[display_mode] profile applied mode= follow_read label= 跟读"));
    EXPECT_TRUE(log.has("[display_mode] active= follow_read label= 跟读 parallel= false max_parallel= 2"));

    engine.failWith = "not connected";
    // With the profile silence cleared, the 650 passed below is what must reach the engine.
    table.projection.ASRSilenceDurationMS = 0;
    applyDisplayModeToPipeline(DisplayMode::Projection, &store, &engine, 650, "en", ModeApplyPhase::Switch, table);
    // The engine's failure is only logged; the cue count still changes from 40 back to 200.
    EXPECT_EQ(store.MaxCues(), 200);
    EXPECT_EQ(engine.calls.back().first, 650);
    EXPECT_TRUE(log.has("[display_mode] asr silence update err= not connected"));

    applyDisplayModeToPipeline(DisplayMode::Projection, &store, nullptr, std::nullopt, "en", ModeApplyPhase::Switch,
                               table);
    // A null engine is skipped, leaving the count at the startup call plus the failed switch.
    EXPECT_EQ(engine.calls.size(), 2u);
}

}  // namespace
}  // namespace orvanta::pipeline
