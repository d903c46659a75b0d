#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "asr/dashscope_config.hpp"
#include "asr/qwen_config.hpp"
#include "configs/embedded.hpp"
#include "core/files.hpp"
#include "dashscope/region.hpp"

namespace orvanta::asr {
namespace {

namespace fs = std::filesystem;

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("orvanta_asr_cfg_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ::setenv("HOME", m_dir.c_str(), 1);
        ::unsetenv("DASHSCOPE_API_KEY");
        ::unsetenv("QWEN_ASR_API_KEY");
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string write(const std::string& name, const std::string& text) {
        auto p = m_dir / name;
        std::ofstream(p) << text;
        return p.string();
    }
    fs::path m_dir;
};

TEST_F(ConfigFiles, QwenMissingFileFallsBackToTheEmbeddedDefault) {
    ::setenv("QWEN_ASR_API_KEY", "  env-key ", 1);
    auto fromDefault = LoadQwenRealtimeConfig("");
    ASSERT_TRUE(fromDefault) << fromDefault.error().text();
    auto embedded = configs::ReadEmbedded("asr_qwen.json");
    ASSERT_TRUE(embedded);
    auto fromText = LoadQwenRealtimeConfig(write("copy.json", std::string(*embedded)));
    ASSERT_TRUE(fromText);
    EXPECT_EQ(encodeQwenRealtimeConfig(*fromDefault), encodeQwenRealtimeConfig(*fromText));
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
    auto a = LoadQwenRealtimeConfig(write("a.json", R"({"region":" BeiJing ","base_url":"wss://other/x","api_key":"  ","model":" "})"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Region, "beijing");
    EXPECT_EQ(a->BaseURL, dashscope::ASRBaseURL("beijing"));
    EXPECT_EQ(a->APIKey, "ds-key");
    EXPECT_EQ(a->Model, " ");  // only the empty model takes the default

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

    EXPECT_FALSE(LoadQwenRealtimeConfig(write("d.json", "{broken")));
    EXPECT_FALSE(LoadQwenRealtimeConfig(write("e.json", R"({"sample_rate":"16000"})")));

    QwenRealtimeConfig off;
    off.APIKey = "k";
    EXPECT_EQ(off.Validate().error().text(), "qwen realtime asr 未启用");
    off.Enabled = true;
    off.APIKey = " ";
    EXPECT_EQ(off.Validate().error().text(), "qwen realtime api_key 未配置");
}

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
    ASSERT_TRUE(SaveQwenRealtimeConfig("", cfg));
    EXPECT_EQ(cfg.APIKey, "secret");
    auto path = m_dir / ".orvanta" / "asr_qwen.json";
    auto text = core::readFile(path);
    ASSERT_TRUE(text);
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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

    cfg.Hotwords.reset();
    cfg.VADThreshold.reset();
    ASSERT_TRUE(SaveQwenRealtimeConfig("", cfg));
    text = core::readFile(path);
    EXPECT_NE(text->find(R"("hotwords": null)"), std::string::npos);
    EXPECT_NE(text->find(R"("vad_threshold": null)"), std::string::npos);
}

TEST_F(ConfigFiles, DashScopeLoadRuntimeAndSave) {
    struct Case {
        const char* doc;
        int contextMax;
        int runtimeSilence;
    };
    for (const Case& c : {Case{R"({"context_max_sentences":0})", 5, 300}, Case{R"({"context_max_sentences":6,"max_sentence_silence":150})", 5, 200},
                          Case{R"({"context_max_sentences":3,"max_sentence_silence":7000})", 3, 6000}}) {
        auto f = LoadDashScopeInferenceConfig(write("ds.json", c.doc));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->ContextMaxSentences, c.contextMax);
        EXPECT_EQ(f->Runtime().MaxSentenceSilenceMS, c.runtimeSilence);
    }
    auto f = LoadDashScopeInferenceConfig(write("ds2.json", R"({"region":" Beijing ","heartbeat":false,"speech_noise_threshold":null,"model":"fun-asr-realtime"})"));
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->Enabled);
    auto rt = f->Runtime();
    EXPECT_TRUE(rt.Heartbeat);
    EXPECT_EQ(rt.Region, "beijing");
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

}  // namespace
}  // namespace orvanta::asr
