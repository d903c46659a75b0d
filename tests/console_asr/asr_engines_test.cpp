/*
 * Starts the recognition engines from two settings files and a set of saved preferences, then
 * checks which engines exist, what the selectors and labels show, and what is written back to
 * disk. A start-up test makes its own EngineSetup, puts preferences and files in place, and calls
 * build, which reads them; a preference set after that would come too late for the start-up
 * choice. Results are read from fake widgets, fake engines, public fields of the engine holder and
 * the files themselves. One test runs real engines against a local WebSocket server.
 */
#include "console/recognition/asr_engines.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "asr/damaged_settings.hpp"
#include "fakes.hpp"
#include "support/ws_standin_server.hpp"
#include "textfix/mojibake.hpp"

namespace orvanta::console {
namespace {

using testing::EngineSetup;

TEST(AsrEnginesStartup, EmbeddedDefaultsGiveBothEnginesWithQwenSelected) {
    EngineSetup s;
    s.build();
    ASSERT_NE(s.qwen, nullptr);
    ASSERT_NE(s.dashScope, nullptr);
    EXPECT_EQ(s.engineSelect.m_options,
              (std::vector<std::string>{"Qwen3-ASR", "Qwen-Audio-3.0（语义断句/热词/上下文）", "Fun-ASR（语义断句/上下文）"}));
    EXPECT_EQ(s.engineSelect.m_selected, "Qwen3-ASR");
    // Start-up selects the option in code without running the selection handler, so nothing that
    // belongs to an operator's choice happens here.
    EXPECT_EQ(s.engineSelect.handlerRuns, 0);
    EXPECT_EQ(s.engines.engineID(), "qwen");
    EXPECT_EQ(s.asrLabel.text(), "Qwen3-ASR：就绪");
    EXPECT_EQ(s.engines.asrEngineDisplayName(), "qwen3-asr-realtime");
    EXPECT_EQ(s.punctuationSelect.m_options,
              (std::vector<std::string>{"断句：VAD（出句快，连续讲话推荐）", "断句：语义（标点更准，出句慢）"}));
    EXPECT_EQ(s.punctuationSelect.m_selected, "断句：VAD（出句快，连续讲话推荐）");
    // The punctuation choice acts on the DashScope engine, so the selector stays disabled while
    // Qwen3-ASR is selected, although it already has its options and a value.
    EXPECT_FALSE(s.punctuationSelect.m_enabled);
    EXPECT_EQ(s.regionSelect.m_options, (std::vector<std::string>{"新加坡", "北京"}));
    EXPECT_EQ(s.regionSelect.m_selected, "新加坡");
    EXPECT_EQ(s.engines.currentDashScopeRegion(), "singapore");
    // At the start, once the Qwen engine exists and once the region is settled.
    EXPECT_EQ(s.statusLineRefreshes, 3);
    EXPECT_EQ(s.engines.recognitionContextSettings().enabled, true);
    EXPECT_EQ(s.engines.recognitionContextSettings().maxSentences, 5);
    EXPECT_EQ(s.engines.sidecarEngine(), nullptr);
}

TEST(AsrEnginesStartup, DisabledQwenSelectsQwenAudio3AndSharesHotWords) {
    EngineSetup s;
    s.build(testing::kQwenDisabled);
    EXPECT_EQ(s.qwen, nullptr);
    ASSERT_NE(s.dashScope, nullptr);
    // One DashScope engine stands behind two options, Qwen-Audio-3.0 and Fun-ASR, so losing Qwen
    // takes the list from three entries to two.
    EXPECT_EQ(s.engineSelect.m_options.size(), 2u);
    EXPECT_EQ(s.engineSelect.m_selected, "Qwen-Audio-3.0（语义断句/热词/上下文）");
    EXPECT_EQ(s.engines.engineID(), "qwen_audio3");
    EXPECT_EQ(s.dashScope->Model(), "qwen-audio-3.0-asr-flash-streaming");
    EXPECT_EQ(s.asrLabel.text(), "Qwen-Audio-3.0（语义断句/热词/上下文）：就绪");
    EXPECT_TRUE(s.punctuationSelect.m_enabled);
    // The display name does not follow the selection: it reads as not configured here although
    // qwen_audio3 is selected and ready.
    EXPECT_EQ(s.engines.asrEngineDisplayName(), "未配置");
    // The DashScope engine receives its hot words from the Qwen settings, even when those settings
    // disable the Qwen engine itself.
    EXPECT_EQ(s.dashScope->hotwords, (std::vector<std::string>{"甲方", "乙方"}));
}

TEST(AsrEnginesStartup, NoEngineLeavesLabelAndNone) {
    EngineSetup s;
    s.build(testing::kQwenDisabled, testing::kDashScopeDisabled);
    EXPECT_TRUE(s.engineSelect.m_options.empty());
    EXPECT_EQ(s.engineSelect.m_selected, "");
    // With neither engine built the id is the word "none" and not an empty string; the session
    // code is tested against that same id.
    EXPECT_EQ(s.engines.engineID(), "none");
    EXPECT_EQ(s.asrLabel.text(), "ASR：未启动");
    EXPECT_FALSE(s.punctuationSelect.m_enabled);
}

TEST(AsrEnginesStartup, UnparsableQwenFileGivesNoEngineNoHotWordsNoWriteBack) {
    EngineSetup s;
    // This region differs from the default one and would normally cause a write-back, so the
    // unchanged file at the end shows that a failed parse suppresses the write.
    s.prefs.setString("ui.dashscope_region", "beijing");
    s.build("{not json");
    EXPECT_EQ(s.qwen, nullptr);
    EXPECT_TRUE(s.engines.qwenLoadError.has_value());
    ASSERT_NE(s.dashScope, nullptr);
    // The hot words live in the file that did not parse, so the DashScope engine still starts, but
    // with an empty list.
    EXPECT_TRUE(s.dashScope->hotwords.empty());
    EXPECT_EQ(s.home.read("asr_qwen.json"), "{not json");
}

TEST(AsrEnginesStartup, UnparsableDashScopeFileIsLogged) {
    std::vector<std::string> lines;
    // The sink is process-wide and holds a reference to the local vector, so it has to be cleared
    // before the vector goes out of scope.
    core::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    EngineSetup s;
    // The empty first argument leaves Qwen on its embedded defaults, which is why Qwen3-ASR is the
    // one option left below.
    s.build({}, "[1,");
    core::setLogSink({});
    EXPECT_EQ(s.dashScope, nullptr);
    EXPECT_EQ(s.engineSelect.m_options, std::vector<std::string>{"Qwen3-ASR"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ds-inference] load config: "), std::string::npos) << lines[0];
}

TEST(AsrEnginesStartup, PunctuationPreferenceOverridesTheFile) {
    // A stored preference beats the file: "semantic" turns semantic punctuation on, while "vad"
    // and the unknown "other" both turn it off even though the file says true. With no preference
    // the file's value stands.
    struct Case {
        std::string pref;
        bool fileSemantic;
        bool want;
    } cases[] = {{"vad", true, false}, {"other", true, false}, {"semantic", false, true}, {"", true, true}};
    for (const auto& c : cases) {
        EngineSetup s;
        // The empty case stores nothing at all, so it covers an absent preference and not a stored
        // blank one.
        if (!c.pref.empty()) s.prefs.setString("ui.ds_punctuation_mode", c.pref);
        s.build(testing::kQwenDisabled,
                std::string(R"({"enabled": true, "semantic_punctuation_enabled": )") +
                    (c.fileSemantic ? "true" : "false") + "}");
        ASSERT_NE(s.dashScope, nullptr);
        EXPECT_EQ(s.dashScope->SemanticPunctuationEnabled(), c.want) << c.pref;
        EXPECT_EQ(s.punctuationSelect.m_selected,
                  c.want ? "断句：语义（标点更准，出句慢）" : "断句：VAD（出句快，连续讲话推荐）");
    }
}

TEST(AsrEnginesStartup, RegionPreferenceIsNormalised) {
    // The preference is trimmed and lower-cased before the lookup, so "  Beijing " becomes
    // "beijing". An unknown name such as "mars" and a missing preference both end at singapore.
    struct Case {
        std::string pref, region, label;
    } cases[] = {{"  Beijing ", "beijing", "北京"}, {"mars", "singapore", "新加坡"}, {"", "singapore", "新加坡"}};
    for (const auto& c : cases) {
        EngineSetup s;
        if (!c.pref.empty()) s.prefs.setString("ui.dashscope_region", c.pref);
        s.build();
        EXPECT_EQ(s.engines.currentDashScopeRegion(), c.region) << c.pref;
        EXPECT_EQ(s.regionSelect.m_selected, c.label);
    }
}

TEST(AsrEnginesStartup, NewRegionIsWrittenToQwenSettingsAndTranslation) {
    EngineSetup s;
    s.prefs.setString("ui.dashscope_region", "beijing");
    // The file says singapore while the preference says beijing; this difference is what triggers
    // the write-back checked below.
    s.build(R"({"enabled": true, "region": "singapore", "hotwords": ["词"]})");
    ASSERT_NE(s.qwen, nullptr);
    // The fake engine records the regions it is given, and the list shows one change, not a
    // repeated one.
    EXPECT_EQ(s.qwen->regions, std::vector<std::string>{"beijing"});
    EXPECT_EQ(s.engines.qwenASRSettings.Region, "beijing");
    // The file has no base_url, so the address in the settings record has to be derived from the
    // new region and not stay on the old one.
    EXPECT_EQ(s.engines.qwenASRSettings.BaseURL, dashscope::ASRBaseURL("beijing"));
    auto saved = nlohmann::json::parse(s.home.read("asr_qwen.json"));
    EXPECT_EQ(saved.value("region", ""), "beijing");

    // The translation settings take the same region for both of their sections, so recognition and
    // translation do not end up in different regions.
    auto settings = s.translator->translationSettings();
    EXPECT_EQ(settings.Qwen35Flash.Region, "beijing");
    EXPECT_EQ(settings.Qwen35Flash.Endpoint, dashscope::LLMEndpoint("beijing"));
    EXPECT_EQ(settings.DashScope.Region, "beijing");
    auto translatorFile = nlohmann::json::parse(s.home.read("translator.json"));
    EXPECT_EQ(translatorFile["dashscope"].value("region", ""), "beijing");
}

TEST(AsrEnginesStartup, SameRegionRewritesNothing) {
    EngineSetup s;
    // The file's region equals the default that applies without a preference, so there is no
    // difference to write back.
    s.build(R"({"enabled": true, "region": "singapore"})");
    // No region is pushed to the engine either, since it was built with the right one.
    EXPECT_TRUE(s.qwen->regions.empty());
    // The translator file did not exist before the start, and its absence afterwards shows that
    // nothing was saved.
    EXPECT_FALSE(std::filesystem::exists(s.home.settings("translator.json")));
    // The qwen35_flash section still gets the region in memory.
    auto settings = s.translator->translationSettings();
    EXPECT_EQ(settings.Qwen35Flash.Region, "singapore");
    EXPECT_EQ(settings.Qwen35Flash.Endpoint, dashscope::LLMEndpoint("singapore"));
}

// The start-up over every damaged form of either file, with a region preference that asks for a
// write-back: a log line names the file, the engine of a file that did not parse is not built
// (an unreadable one runs on the embedded default), and the file is exactly as it was.
TEST(AsrEnginesStartup, DamagedSettingsFilesAreLoggedAndLeftUntouched) {
    // Both files go through the same forms, one damaged file per start, while the other file stays
    // absent and its engine runs on defaults.
    for (const char* file : {"asr_qwen.json", "asr_dashscope.json"}) {
        for (const auto& form : orvanta::testing::damagedSettingsForms()) {
            SCOPED_TRACE(std::string(file) + " " + form.name);
            std::vector<std::string> lines;
            core::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
            EngineSetup s;
            s.prefs.setString("ui.dashscope_region", "beijing");
            form.make(s.home.settings(file));
            // The fingerprint is taken after the damage and before the start, so the comparison at
            // the end covers just what start-up did to the file.
            const std::string before = orvanta::testing::fingerprint(s.home.settings(file));
            s.build();
            // The sink is cleared before the assertions, once the lines of this start are
            // collected; the next form installs a new one for its own vector.
            core::setLogSink({});
            // The two engine pointers have different types, so the conditional expressions below
            // cast both to void* to have a common type to compare with null.
            const bool qwenFile = std::string(file) == "asr_qwen.json";
            if (form.unreadable) {
                EXPECT_NE(qwenFile ? static_cast<void*>(s.qwen) : static_cast<void*>(s.dashScope), nullptr);
            } else {
                EXPECT_EQ(qwenFile ? static_cast<void*>(s.qwen) : static_cast<void*>(s.dashScope), nullptr);
                // The load error belongs to the Qwen file alone: it must be set when that file
                // does not parse and stay empty when the DashScope file is the damaged one.
                EXPECT_EQ(qwenFile, s.engines.qwenLoadError.has_value());
            }
            // One line naming the file is enough, whereas the marker check applies to each line,
            // so a log message that quotes the marker from the file's content fails the test.
            bool named = false;
            for (const auto& line : lines) {
                named = named || line.find(file) != std::string::npos;
                EXPECT_EQ(line.find(orvanta::testing::kSecretMarker), std::string::npos) << line;
            }
            EXPECT_TRUE(named) << "no log line names " << file;
            EXPECT_EQ(orvanta::testing::fingerprint(s.home.settings(file)), before);
            // The region comes from the preference, so a damaged file does not send it back to
            // singapore.
            EXPECT_EQ(s.engines.currentDashScopeRegion(), "beijing");
        }
    }
}

// The region write-back at start-up moves the region only: the operator's own key and endpoint
// stay in the file.
TEST(AsrEnginesStartup, RegionWriteBackKeepsTheOperatorsKeyAndEndpoint) {
    EngineSetup s;
    s.prefs.setString("ui.dashscope_region", "beijing");
    // Unlike the earlier region test, this file sets its own base_url, which the write-back must
    // not replace with the address derived for beijing.
    s.build(R"({"enabled": true, "region": "singapore", "api_key": "operator-key", "base_url": "wss://mine/x"})");
    ASSERT_NE(s.qwen, nullptr);
    auto saved = nlohmann::json::parse(s.home.read("asr_qwen.json"));
    EXPECT_EQ(saved.value("region", ""), "beijing");
    EXPECT_EQ(saved.value("api_key", ""), "operator-key");
    EXPECT_EQ(saved.value("base_url", ""), "wss://mine/x");
}

// The engine chosen last comes back at start-up while it still exists; otherwise the default.
TEST(AsrEnginesStartup, SavedEngineChoiceIsRestoredWhileAvailable) {
    // Ids are trimmed and then matched exactly: " qwen_audio3 " is restored, but the display name
    // "Fun-ASR" is no id and falls back to qwen. So do fun_asr with DashScope disabled and azure,
    // which has no engine here. An empty model marks the cases that end at qwen.
    struct Case {
        std::string saved;
        const char* dashScopeJSON;
        std::string id, label, model;
    } cases[] = {
        {"fun_asr", "", "fun_asr", "Fun-ASR（语义断句/上下文）", "fun-asr-realtime"},
        {" qwen_audio3 ", "", "qwen_audio3", "Qwen-Audio-3.0（语义断句/热词/上下文）", "qwen-audio-3.0-asr-flash-streaming"},
        {"fun_asr", testing::kDashScopeDisabled, "qwen", "Qwen3-ASR", ""},
        {"azure", "", "qwen", "Qwen3-ASR", ""},
        {"Fun-ASR", "", "qwen", "Qwen3-ASR", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        EngineSetup s;
        s.prefs.setString("ui.asr_engine", c.saved);
        s.build({}, c.dashScopeJSON);
        EXPECT_EQ(s.engines.engineID(), c.id);
        EXPECT_EQ(s.engineSelect.m_selected, c.label);
        EXPECT_EQ(s.engineSelect.handlerRuns, 0);
        EXPECT_EQ(s.asrLabel.text(), c.label + "：就绪");
        // The model is read only for cases that name one; in the case with DashScope disabled the
        // engine pointer is null and must not be followed.
        if (!c.model.empty()) { EXPECT_EQ(s.dashScope->Model(), c.model); }
        EXPECT_EQ(s.punctuationSelect.m_enabled, !c.model.empty());
    }
}

// The engines built at start-up repair a mis-decoded speaker language before mapping it: the
// session settings name the language, not the raw text.
TEST(AsrEnginesStartup, QwenEngineRepairsMisDecodedSpeakerLanguage) {
    // The server announces a session and then keeps reading until the client leaves, which holds
    // the connection open long enough for the engine's first frame to be recorded.
    orvanta::testing::WsStandinServer server([](orvanta::testing::WsPeer& p) {
        p.sendText(R"({"type":"session.created","session":{"id":"s1"}})");
        while (p.read()) {
        }
    });
    // "日语" as its UTF-8 bytes read one by one as Latin-1 characters.
    std::string garbled;
    // Each source byte becomes a two-byte UTF-8 sequence: 0xE6 gives 0xC0 | 3 = 0xC3 and 0x80 |
    // 0x26 = 0xA6. This form is valid because the bytes of these characters are all 0x80 or above;
    // an ASCII byte would need one byte.
    for (unsigned char b : std::string("日语")) {
        garbled += static_cast<char>(0xC0 | (b >> 6));
        garbled += static_cast<char>(0x80 | (b & 0x3F));
    }
    // Confirms that the text is garbled in a way the repair can undo; otherwise a failure below
    // could come from the test's own input.
    ASSERT_EQ(textfix::FixMojibake(garbled), "日语");
    EngineSetup s;
    // The configured language is left empty, so the language sent to the server can come from the
    // speaker language passed to Start.
    s.home.write("asr_qwen.json", R"({"enabled": true, "api_key": "k", "language": "", "base_url": ")" +
                                      server.url("/api-ws/v1/realtime") + R"("})");
    s.buildWithRealEngines();
    ASSERT_NE(s.engines.qwenEngine(), nullptr);
    auto [ctx, cancel] = core::withCancel(core::background());
    auto out = s.engines.qwenEngine()->Start(ctx, garbled);
    // The frame is sent from another thread, so the test waits for it before it cancels; an
    // earlier cancel could end the session with nothing recorded.
    ASSERT_TRUE(orvanta::testing::waitUntil([&] { return !server.record(0).frames.empty(); }));
    cancel();
    // Draining until Closed waits for the engine's session to finish before the server and the
    // setup it uses are destroyed.
    while (out->next(core::background()).kind != asr::RecognitionOutput::Kind::Closed) {
    }
    auto update = nlohmann::json::parse(server.record(0).frames[0].data);
    EXPECT_EQ(update["session"]["input_audio_transcription"].value("language", ""), "ja");
}

// The silence the operator saved in the Qwen settings window wins over the display profile's at
// the next start too, until a display-mode switch forgets it; a value in the file that the
// operator did not save there (the embedded default's, one written by hand) does not.
TEST(AsrEnginesStartup, TheOperatorsSavedSilenceOutlivesARestartUntilADisplayModeSwitch) {
    // The file and the operator's save carry the same 620, so only the saved flag can tell one
    // from the other.
    const std::string file = R"({"enabled": true, "silence_duration_ms": 620})";
    {
        EngineSetup s;
        s.build(file);
        // A value that merely stands in the file does not count as the operator's, and 0 means
        // that there is none.
        EXPECT_EQ(s.engines.operatorQwenSilenceMs.load(), 0);
        s.engines.noteOperatorQwenSilence(620);  // the settings window's save
        EXPECT_EQ(s.engines.operatorQwenSilenceMs.load(), 620);
        // The preference checked here is a flag and not the number; the next start takes the
        // milliseconds from the settings file.
        EXPECT_TRUE(s.prefs.getBool("ui.asr_qwen_silence_saved"));
    }
    EngineSetup next;
    // The second setup has preferences of its own, so the flag left by the first run is set by
    // hand to imitate a restart.
    next.prefs.setBool("ui.asr_qwen_silence_saved", true);
    next.build(file);
    EXPECT_EQ(next.engines.operatorQwenSilenceMs.load(), 620);
    next.engines.forgetOperatorQwenSilence();  // a display-mode switch
    EXPECT_EQ(next.engines.operatorQwenSilenceMs.load(), 0);
    // The fallback passed here is true, so a false answer shows that the switch stored false and
    // did not just leave the key missing.
    EXPECT_FALSE(next.prefs.getBool("ui.asr_qwen_silence_saved", true));
}

TEST(AsrEngineLabels, TablesAndAvailability) {
    // The model is empty for engines that do not run on DashScope. Azure Speech has its place in
    // the tables although no engine is built for it in these tests.
    struct Case {
        std::string label, id, model;
    } cases[] = {{"Qwen3-ASR", "qwen", ""},
                 {"Azure Speech", "azure", ""},
                 {"Fun-ASR（语义断句/上下文）", "fun_asr", "fun-asr-realtime"},
                 {"Qwen-Audio-3.0（语义断句/热词/上下文）", "qwen_audio3", "qwen-audio-3.0-asr-flash-streaming"}};
    for (const auto& c : cases) {
        EXPECT_EQ(asrEngineLabelToID(c.label), c.id);
        EXPECT_EQ(asrEngineIDToLabel(c.id), c.label);
        EXPECT_EQ(dashScopeModelFor(c.id), c.model);
    }
    // The label lookup is case-sensitive and reports an unknown label, like an unknown id, as an
    // empty string instead of failing.
    EXPECT_EQ(asrEngineLabelToID("qwen3-asr"), "");
    EXPECT_EQ(asrEngineIDToLabel("none"), "");

    EngineSetup s;
    s.build(testing::kQwenDisabled);
    // Availability depends on the engines that were built and not on the tables: azure has a label
    // but is unavailable, and one DashScope engine makes both of its ids available.
    EXPECT_FALSE(s.engines.asrEngineAvailable("qwen"));
    EXPECT_TRUE(s.engines.asrEngineAvailable("fun_asr"));
    EXPECT_TRUE(s.engines.asrEngineAvailable("qwen_audio3"));
    EXPECT_FALSE(s.engines.asrEngineAvailable("azure"));
    EXPECT_FALSE(s.engines.asrEngineAvailable("none"));
}

}  // namespace
}  // namespace orvanta::console
