/*
 * Checks how the two speech recognition settings records are loaded, completed from defaults and
 * environment, turned into runtime values and saved again. The tests run on real files in a
 * scratch directory that also serves as HOME, so an empty path resolves inside it. Most of them
 * write a document, load it, change the record in memory, save it and then read the raw file back,
 * since what is on disk matters as much as what the loader returns. Environment variables are
 * shared by the whole process, so each test starts by clearing the two key variables and sets
 * those it needs before loading. The damaged file forms and the secret marker come from
 * damaged_settings.hpp.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "asr/dashscope_config.hpp"
#include "asr/qwen_config.hpp"
#include "configs/embedded.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "damaged_settings.hpp"
#include "dashscope/region.hpp"

namespace orvanta::asr {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own, with HOME pointing there and neither API key
// variable set, so that the settings and keys of the account running the tests cannot influence a
// result.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps test processes running side by side out of each other's
        // files.
        m_dir = fs::temp_directory_path() / ("orvanta_asr_cfg_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier process with the same id would otherwise supply stale
        // settings; removing a path that does not exist is not an error.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ::setenv("HOME", m_dir.c_str(), 1);
        ::unsetenv("DASHSCOPE_API_KEY");
        ::unsetenv("QWEN_ASR_API_KEY");
    }
    // Only the files go. HOME and the key variables keep their last values until the next SetUp
    // replaces them.
    void TearDown() override { fs::remove_all(m_dir); }
    // Returns the full path, ready for a loader. The stream is a temporary, so it is flushed and
    // closed at the end of its statement, before the caller can open the file. A second write
    // under the same name replaces the first.
    std::string write(const std::string& name, const std::string& text) {
        auto p = m_dir / name;
        std::ofstream(p) << text;
        return p.string();
    }
    fs::path m_dir;
};

// Loading with no file must equal loading a file that holds the embedded text. Both results are
// compared in encoded form, which covers the encoded fields at once; the checks after that pin
// single values.
TEST_F(ConfigFiles, QwenMissingFileFallsBackToTheEmbeddedDefault) {
    ::setenv("QWEN_ASR_API_KEY", "  env-key ", 1);
    // HOME is a new, empty directory here, so the empty path finds no settings file.
    auto fromDefault = LoadQwenRealtimeConfig("");
    ASSERT_TRUE(fromDefault) << fromDefault.error().text();
    auto embedded = configs::ReadEmbedded("asr_qwen.json");
    ASSERT_TRUE(embedded);
    auto fromText = LoadQwenRealtimeConfig(write("copy.json", std::string(*embedded)));
    ASSERT_TRUE(fromText);
    EXPECT_EQ(encodeQwenRealtimeConfig(*fromDefault), encodeQwenRealtimeConfig(*fromText));
    // The variable was set with blanks around the key; they are trimmed.
    EXPECT_EQ(fromDefault->APIKey, "env-key");
    EXPECT_EQ(fromDefault->Model, "qwen3-asr-flash-realtime");
    EXPECT_EQ(fromDefault->Format, "pcm");
    EXPECT_EQ(fromDefault->SampleRate, 16000);
    EXPECT_EQ(fromDefault->Region, "singapore");
    EXPECT_EQ(fromDefault->BaseURL, dashscope::ASRBaseURL("singapore"));
}

TEST_F(ConfigFiles, QwenLayersAndRegionRule) {
    ::setenv("DASHSCOPE_API_KEY", " ds-key ", 1);
    ::setenv("QWEN_ASR_API_KEY", "qwen-key", 1);
    // A named region is trimmed and lower-cased, and it decides the endpoint: " BeiJing " becomes
    // "beijing" and the foreign base_url is replaced. An api_key of blanks counts as unset, so the
    // environment supplies it, with DASHSCOPE_API_KEY ahead of QWEN_ASR_API_KEY.
    auto a = LoadQwenRealtimeConfig(write("a.json", R"({"region":" BeiJing ","base_url":"wss://other/x","api_key":"  ","model":" "})"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Region, "beijing");
    EXPECT_EQ(a->BaseURL, dashscope::ASRBaseURL("beijing"));
    EXPECT_EQ(a->APIKey, "ds-key");
    EXPECT_EQ(a->Model, " ");  // only the empty model takes the default

    // Without a region in the document the rule runs the other way: the region is derived from the
    // endpoint, and the endpoint stays as written. An explicit null leaves the threshold without a
    // value.
    auto b = LoadQwenRealtimeConfig(write("b.json", R"({"base_url":"wss://dashscope.aliyuncs.com/api-ws/v1/realtime","vad_threshold":null})"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Region, "beijing");
    EXPECT_EQ(b->BaseURL, "wss://dashscope.aliyuncs.com/api-ws/v1/realtime");
    EXPECT_FALSE(b->VADThreshold.has_value());

    // A workspace that is not a DNS label is dropped instead of becoming part of a host name.
    auto c = LoadQwenRealtimeConfig(write("c.json", R"({"region":"singapore","workspace_id":"evil.example.com/"})"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->WorkspaceID, "");
    EXPECT_EQ(c->BaseURL, dashscope::ASRBaseURL("singapore"));

    // A file that is present but wrong is an error, not a reason to use the default. That holds
    // for broken syntax and for a number given as a string.
    EXPECT_FALSE(LoadQwenRealtimeConfig(write("d.json", "{broken")));
    EXPECT_FALSE(LoadQwenRealtimeConfig(write("e.json", R"({"sample_rate":"16000"})")));

    // Validate looks at Enabled before the key: with key "k" the first error is still the one for
    // a disabled engine. Once enabled, a key of blanks counts as missing.
    QwenRealtimeConfig off;
    off.APIKey = "k";
    EXPECT_EQ(off.Validate().error().text(), "qwen realtime asr 未启用");
    off.Enabled = true;
    off.APIKey = " ";
    EXPECT_EQ(off.Validate().error().text(), "qwen realtime api_key 未配置");
}

// The first save to a path writes the whole record, but with key, model and endpoint blank and
// without the workspace. The record in memory keeps its values, so a running session can go on
// using them.
TEST_F(ConfigFiles, QwenSaveBlanksSecretsAndWritesAtomically) {
    QwenRealtimeConfig cfg;
    cfg.Enabled = true;
    cfg.Region = "singapore";
    cfg.WorkspaceID = "ws";
    cfg.APIKey = "secret";
    cfg.Model = "m";
    cfg.BaseURL = "wss://x";
    cfg.Format = "pcm";
    cfg.SampleRate = 16000;
    cfg.Language = "auto";
    cfg.Hotwords = std::vector<std::string>{};
    cfg.VADThreshold = 0.3;
    cfg.SilenceDurationMS = 350;
    // The empty path means .orvanta under HOME. SetUp does not create that folder, so the save has
    // to.
    ASSERT_TRUE(SaveQwenRealtimeConfig("", cfg));
    EXPECT_EQ(cfg.APIKey, "secret");
    auto path = m_dir / ".orvanta" / "asr_qwen.json";
    auto text = core::readFile(path);
    ASSERT_TRUE(text);
    // Comparing the full text also pins key order, two-space indentation and the lack of a final
    // newline.
    EXPECT_EQ(*text, R"({
  "enabled": true,
  "region": "singapore",
  "api_key": "",
  "model": "",
  "base_url": "",
  "format": "pcm",
  "sample_rate": 16000,
  "language": "auto",
  "hotwords": [],
  "vad_threshold": 0.3,
  "silence_duration_ms": 350,
  "manual_turn_detection": false
})");
    EXPECT_EQ(text->find("secret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits; what remains must be read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

    // An optional without a value is written as null and its key stays, which differs from the
    // empty list written as [] above. This save also goes over an existing file.
    cfg.Hotwords.reset();
    cfg.VADThreshold.reset();
    ASSERT_TRUE(SaveQwenRealtimeConfig("", cfg));
    text = core::readFile(path);
    EXPECT_NE(text->find(R"("hotwords": null)"), std::string::npos);
    EXPECT_NE(text->find(R"("vad_threshold": null)"), std::string::npos);
}

// Limits apply in two stages: the loader corrects the number of context sentences, while Runtime()
// works out the silence limit, region, workspace and endpoint that the engine uses.
TEST_F(ConfigFiles, DashScopeLoadRuntimeAndSave) {
    struct Case {
        const char* doc;
        int contextMax;
        int runtimeSilence;
    };
    // Context sentences of 0 and 6 both come out as 5, while 3 is kept. For the silence limit, a
    // missing value gives 300, 150 is raised to 200 and 7000 is lowered to 6000.
    for (const Case& c : {Case{R"({"context_max_sentences":0})", 5, 300}, Case{R"({"context_max_sentences":6,"max_sentence_silence":150})", 5, 200},
                          Case{R"({"context_max_sentences":3,"max_sentence_silence":7000})", 3, 6000}}) {
        auto f = LoadDashScopeInferenceConfig(write("ds.json", c.doc));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->ContextMaxSentences, c.contextMax);
        EXPECT_EQ(f->Runtime().MaxSentenceSilenceMS, c.runtimeSilence);
    }
    // The file record keeps what was written, such as " Beijing " with its blanks, and the saved
    // text below shows it again. Only Runtime() normalises it, and it turns the heartbeat on
    // although the file says false.
    auto f = LoadDashScopeInferenceConfig(write("ds2.json", R"({"region":" Beijing ","heartbeat":false,"speech_noise_threshold":null,"model":"fun-asr-realtime"})"));
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->Enabled);
    auto rt = f->Runtime();
    EXPECT_TRUE(rt.Heartbeat);
    EXPECT_EQ(rt.Region, "beijing");
    // The document names no workspace, so the built-in one for the normalised region is used, and
    // the endpoint is built from both.
    EXPECT_EQ(rt.WorkspaceID, dashscope::builtInWorkspaceID("beijing"));
    EXPECT_EQ(rt.BaseURL, dashscope::InferenceBaseURLForWorkspace("beijing", dashscope::builtInWorkspaceID("beijing")));
    EXPECT_EQ(rt.Model, "fun-asr-realtime");
    EXPECT_FALSE(rt.SpeechNoiseThreshold.has_value());
    EXPECT_FALSE(LoadDashScopeInferenceConfig(write("ds3.json", R"({"enabled":"yes"})")));

    f->APIKey = "secret";
    f->WorkspaceID = "ws";
    f->BaseURL = "wss://x";
    ASSERT_TRUE(SaveDashScopeInferenceConfig("", *f));
    auto text = core::readFile(m_dir / ".orvanta" / "asr_dashscope.json");
    ASSERT_TRUE(text);
    // Workspace, key, model and endpoint are blank although the record holds all four. The empty
    // format and the sample rate of 0 show that the loader leaves missing fields unfilled and that
    // a save does not write runtime defaults into the file.
    EXPECT_EQ(*text, R"({
  "enabled": false,
  "region": " Beijing ",
  "workspace_id": "",
  "api_key": "",
  "model": "",
  "base_url": "",
  "format": "",
  "sample_rate": 0,
  "semantic_punctuation_enabled": false,
  "max_sentence_silence": 0,
  "multi_threshold_mode_enabled": false,
  "heartbeat": false,
  "speech_noise_threshold": null,
  "context_enabled": false,
  "context_max_sentences": 5
})");
    EXPECT_EQ(f->APIKey, "secret");
}

// Drops the loaded value and keeps success or the error, so that loaders with different result
// types fit the one signature in File::load.
template <class T>
core::Status statusOf(const core::Result<T>& r) {
    if (r) return {};
    return core::fail(r.error());
}

// Every damaged form of either file: the load says what is wrong without quoting the file (or
// reads the embedded default and says why), and no save of any kind writes over it.
TEST_F(ConfigFiles, DamagedFilesAreReportedAndNeverWrittenOver) {
    std::vector<std::string> logs;
    // The sink receives a view, so each line is copied into logs to be examined after the load has
    // returned.
    core::setLogSink([&](std::string_view line) { logs.emplace_back(line); });
    // One settings file with its loader and both kinds of save behind equal signatures, so that
    // the same checks run for either service.
    struct File {
        const char* name;
        std::function<core::Status(const std::string&)> load;
        std::function<core::Status(const std::string&)> save;
        std::function<core::Status(const std::string&)> saveRegion;
    };
    QwenRealtimeConfig qwen;
    qwen.Enabled = true;
    qwen.Region = "beijing";
    qwen.Hotwords = std::vector<std::string>{"甲方"};
    DashScopeInferenceFileConfig ds;
    ds.Enabled = true;
    ds.Region = "beijing";
    const File files[] = {
        {"asr_qwen.json", [](const std::string& p) { return statusOf(LoadQwenRealtimeConfig(p)); },
         [&](const std::string& p) { return SaveQwenRealtimeConfig(p, qwen); },
         [&](const std::string& p) { return SaveQwenRealtimeRegion(p, qwen); }},
        {"asr_dashscope.json",
         [](const std::string& p) { return statusOf(LoadDashScopeInferenceConfig(p)); },
         [&](const std::string& p) { return SaveDashScopeInferenceConfig(p, ds); },
         [&](const std::string& p) { return SaveDashScopeInferenceRegion(p, ds); }},
    };
    for (const auto& file : files) {
        // Eleven forms, or twelve when not running as root, since root could read the file without
        // permissions. With two files that makes 22 or 24 combinations.
        for (const auto& form : testing::damagedSettingsForms()) {
            SCOPED_TRACE(std::string(file.name) + " " + form.name);
            // The messages must quote the real file name, so each form gets a folder of its own
            // instead of a changed file name.
            const fs::path path = m_dir / form.name / file.name;
            fs::create_directories(path.parent_path());
            form.make(path);
            const std::string before = testing::fingerprint(path);
            // Leaves only the lines of the coming load, which the count of exactly one below
            // relies on.
            logs.clear();

            auto loaded = file.load(path.string());
            if (form.unreadable) {
                // The embedded default, with a line that names the file and why it was not read.
                EXPECT_TRUE(loaded) << loaded.error().text();
                ASSERT_EQ(logs.size(), 1u);
                EXPECT_NE(logs[0].find(file.name), std::string::npos) << logs[0];
                EXPECT_NE(logs[0].find("内置默认"), std::string::npos) << logs[0];
            } else {
                ASSERT_FALSE(loaded);
                const std::string& why = loaded.error().text();
                EXPECT_TRUE(why.starts_with(std::string(file.name) + ": ")) << why;
                // Text that does not parse is reported as "invalid JSON"; text that parses but has
                // the wrong shape, such as "yes" for enabled, as "expected".
                EXPECT_TRUE(why.find("invalid JSON") != std::string::npos || why.find("expected") != std::string::npos)
                    << why;
            }
            // Both saves must refuse, also after a load that fell back to the default: writing
            // that record would replace settings that are merely unreadable at the moment.
            for (auto save : {file.save, file.saveRegion}) {
                auto st = save(path.string());
                ASSERT_FALSE(st);
                EXPECT_NE(st.error().text().find("未能加载"), std::string::npos) << st.error().text();
                EXPECT_NE(st.error().text().find(file.name), std::string::npos) << st.error().text();
                EXPECT_EQ(st.error().text().find(testing::kSecretMarker), std::string::npos) << st.error().text();
            }
            if (loaded) continue;
            EXPECT_EQ(loaded.error().text().find(testing::kSecretMarker), std::string::npos) << loaded.error().text();
            for (const auto& line : logs) EXPECT_EQ(line.find(testing::kSecretMarker), std::string::npos) << line;
            EXPECT_EQ(testing::fingerprint(path), before);
            fs::remove_all(path.parent_path());
        }
    }
    core::setLogSink({});
}

// The kind and the place of a fault, never the text around it.
TEST_F(ConfigFiles, ParseFaultsGivePositionAndKind) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"{\n  \"api_key\": \"sk-abc", "asr_qwen.json: invalid JSON at line 2, column 21 (byte 23): unterminated string"},
        {"{\"enabled\": nope}", "asr_qwen.json: invalid JSON at line 1, column 14 (byte 14): invalid literal"},
        {"{\"vad_threshold\": 1e400}", "asr_qwen.json: invalid JSON at line 1, column 23 (byte 23): number out of range"},
        {"{\"language\": \"\xC3\x28\"}", "asr_qwen.json: invalid JSON at line 1, column 16 (byte 16): invalid UTF-8"},
        {"", "asr_qwen.json: invalid JSON at line 1, column 1 (byte 1): unexpected end of input"},
        {"{\"enabled\": \"yes\"}", "asr_qwen.json: enabled: expected true or false, found a string"},
    };
    for (const auto& c : cases) {
        // The expected messages begin with the file name, so every case reuses this path and
        // overwrites the text before it.
        auto path = m_dir / "asr_qwen.json";
        testing::writeBytes(path, c.text);
        auto loaded = LoadQwenRealtimeConfig(path.string());
        ASSERT_FALSE(loaded) << c.text;
        EXPECT_EQ(loaded.error().text(), c.error) << c.text;
    }
}

// A region save moves only "region": the operator's own key, endpoint, unknown keys and key order
// stay, and a missing file is written in full without any credentials.
TEST_F(ConfigFiles, RegionSavesChangeOnlyTheRegion) {
    // There is no "region" key here, so the save has to add one, and "custom" stands for a key the
    // record does not know.
    const std::string qwenText = R"({
  "enabled": true,
  "api_key": "operator-key",
  "base_url": "wss://operator.example/realtime",
  "hotwords": ["甲方"],
  "custom": {"kept": 1}
})";
    auto qwenPath = write("asr_qwen.json", qwenText);
    auto q = LoadQwenRealtimeConfig(qwenPath);
    ASSERT_TRUE(q);
    q->Region = "beijing";
    // Stands for a key that reached the record from elsewhere than the file; the save must not
    // carry it to disk.
    q->APIKey = "delivered-key";
    ASSERT_TRUE(SaveQwenRealtimeRegion(qwenPath, *q));
    // The ordered type keeps the keys as they stand in the file. Plain json would sort them and
    // hide a change of order.
    auto patched = nlohmann::ordered_json::parse(*core::readFile(qwenPath));
    EXPECT_EQ(patched["region"], "beijing");
    EXPECT_EQ(patched["api_key"], "operator-key");
    EXPECT_EQ(patched["base_url"], "wss://operator.example/realtime");
    EXPECT_EQ(patched["custom"]["kept"], 1);
    std::vector<std::string> keys;
    for (auto it = patched.begin(); it != patched.end(); ++it) keys.push_back(it.key());
    // The old keys keep their places and the new "region" goes to the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "api_key", "base_url", "hotwords", "custom", "region"}));
    auto reloaded = LoadQwenRealtimeConfig(qwenPath);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->Region, "beijing");
    EXPECT_EQ(reloaded->APIKey, "operator-key");

    // Here "region" already exists, so its value is replaced, and the workspace set in memory must
    // not appear as a new key.
    auto dsPath = write("asr_dashscope.json", R"({"enabled": true, "api_key": "ds-operator", "region": "singapore"})");
    auto d = LoadDashScopeInferenceConfig(dsPath);
    ASSERT_TRUE(d);
    d->Region = "beijing";
    d->WorkspaceID = "delivered-ws";
    ASSERT_TRUE(SaveDashScopeInferenceRegion(dsPath, *d));
    auto dsDoc = nlohmann::json::parse(*core::readFile(dsPath));
    EXPECT_EQ(dsDoc["region"], "beijing");
    EXPECT_EQ(dsDoc["api_key"], "ds-operator");
    EXPECT_FALSE(dsDoc.contains("workspace_id"));

    // No file yet: the region save writes the whole record as a save would (no credentials).
    auto fresh = m_dir / "fresh" / "asr_qwen.json";
    // The folder does not exist yet either. The record still holds "delivered-key", yet the new
    // file gets an empty api_key.
    ASSERT_TRUE(SaveQwenRealtimeRegion(fresh.string(), *q));
    auto freshDoc = nlohmann::json::parse(*core::readFile(fresh));
    EXPECT_EQ(freshDoc["region"], "beijing");
    EXPECT_EQ(freshDoc["api_key"], "");
}

// Every save of either file (a window's keys, the whole record, the region) over a file holding the
// operator's own key, endpoint, workspace and model, from a record in memory that holds the
// account server's instead: the edited keys change, the operator's stay, the delivered ones are
// never written, and no other key moves.
TEST_F(ConfigFiles, SavesKeepTheOperatorsKeysAndNeverWriteDeliveredOnes) {
    const nlohmann::ordered_json qwenDisk = {
        {"enabled", true},           {"api_key", "sk-operator-own"},   {"model", "operator-model"},
        {"base_url", "wss://operator.example/realtime"}, {"workspace_id", "opws"}, {"hotwords", {"甲方"}},
        {"vad_threshold", 0.5},      {"silence_duration_ms", 500},     {"custom", "kept"}};
    const nlohmann::ordered_json dsDisk = {{"enabled", true},     {"api_key", "sk-operator-ds"}, {"model", "fun-asr-realtime"},
                                           {"base_url", "wss://operator.example/inference"}, {"workspace_id", "opws"},
                                           {"max_sentence_silence", 800}, {"custom", "kept"}};
    // Takes either record type by value and fills the four protected fields. Each value contains
    // the word "delivered", so one search of the saved text finds a leak of any of them.
    auto delivered = [](auto cfg) {
        cfg.APIKey = "sk-delivered";
        cfg.BaseURL = "wss://delivered.example/x";
        cfg.WorkspaceID = "deliveredws";
        cfg.Model = "delivered-model";
        return cfg;
    };
    // A starting document, the save to run on it, and the keys that may differ afterwards;
    // everything else must come out equal to the start.
    struct Case {
        const char* name;
        const nlohmann::ordered_json* disk;
        std::function<core::Status(const std::string&)> save;
        nlohmann::json changed;  // the keys the save sets, with their new values
    };
    // The tuning values differ from those on disk, for example 0.25 against 0.5 and 420 against
    // 500, so a save that did nothing would be noticed. Format, sample rate and language stay
    // unset, which is why the whole-record case expects "", 0 and "".
    QwenRealtimeConfig q;
    q.Enabled = true;
    q.Region = "beijing";
    q.Hotwords = std::vector<std::string>{"曼谷", "Pattaya beach"};
    q.VADThreshold = 0.25;
    q.SilenceDurationMS = 420;
    q = delivered(q);
    DashScopeInferenceFileConfig d;
    d.Enabled = true;
    d.Region = "singapore";
    d.MaxSentenceSilenceMS = 1200;
    d.MultiThresholdMode = true;
    d.SpeechNoiseThreshold = -0.4;
    d.ContextEnabled = true;
    d.ContextMaxSentences = 3;
    d = delivered(d);
    // The whole-record saves list neither key, model, endpoint nor workspace as changed: over an
    // existing file the operator's values remain, whereas a save to a missing file writes blanks
    // or leaves the key out.
    const Case cases[] = {
        {"qwen hot words", &qwenDisk, [&](const std::string& p) { return SaveQwenRealtimeKeys(p, q, kQwenHotwordKeys); },
         {{"hotwords", {"曼谷", "Pattaya beach"}}}},
        {"qwen turn", &qwenDisk, [&](const std::string& p) { return SaveQwenRealtimeKeys(p, q, kQwenTurnKeys); },
         {{"vad_threshold", 0.25}, {"silence_duration_ms", 420}}},
        {"qwen region", &qwenDisk, [&](const std::string& p) { return SaveQwenRealtimeRegion(p, q); },
         {{"region", "beijing"}}},
        {"qwen whole record", &qwenDisk, [&](const std::string& p) { return SaveQwenRealtimeConfig(p, q); },
         {{"region", "beijing"},
          {"hotwords", {"曼谷", "Pattaya beach"}},
          {"vad_threshold", 0.25},
          {"silence_duration_ms", 420},
          {"format", ""},
          {"sample_rate", 0},
          {"language", ""},
          {"manual_turn_detection", false}}},
        {"dashscope tuning", &dsDisk,
         [&](const std::string& p) { return SaveDashScopeInferenceKeys(p, d, kDashScopeTuningKeys); },
         {{"max_sentence_silence", 1200},
          {"multi_threshold_mode_enabled", true},
          {"speech_noise_threshold", -0.4},
          {"context_enabled", true},
          {"context_max_sentences", 3}}},
        {"dashscope whole record", &dsDisk, [&](const std::string& p) { return SaveDashScopeInferenceConfig(p, d); },
         {{"region", "singapore"},
          {"format", ""},
          {"sample_rate", 0},
          {"semantic_punctuation_enabled", false},
          {"max_sentence_silence", 1200},
          {"multi_threshold_mode_enabled", true},
          {"heartbeat", false},
          {"speech_noise_threshold", -0.4},
          {"context_enabled", true},
          {"context_max_sentences", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write(std::string(c.name) + ".json", c.disk->dump(2));
        // The second and third rounds save over the result of the round before, and must give the
        // same document again.
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(c.save(path));
            const std::string text = core::readFile(path).value_or("");
            EXPECT_EQ(text.find("delivered"), std::string::npos) << text;
            auto after = nlohmann::json::parse(text);
            // Built from the starting document each round, so drift between rounds shows.
            // Converting to plain json makes the comparison ignore key order; update then replaces
            // existing keys and adds new ones.
            nlohmann::json want = nlohmann::json(*c.disk);
            want.update(c.changed);
            EXPECT_EQ(after, want);
        }
    }
    // A key of the four is never written, whoever asks.
    const auto path = write("asked.json", qwenDisk.dump(2));
    // One permitted key next to a protected one: the request fails as a whole, the error names
    // api_key, and the hot words are not written either.
    static constexpr std::string_view kAsked[] = {"hotwords", "api_key"};
    auto st = SaveQwenRealtimeKeys(path, q, kAsked);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("api_key"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(*core::readFile(path)), nlohmann::json(qwenDisk));
}

}  // namespace
}  // namespace orvanta::asr
