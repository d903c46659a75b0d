/*
 * Feeds rows of provider settings to the applier and checks what it does to a fake console, the
 * log and the settings files in a temporary home. A test sets the console's region, engine and old
 * keys, hands over rows directly or through the cache, and calls one of the applier's entry
 * points. The applier reads the console's state through its interface and answers through the same
 * interface, so memory, status texts and the order of actions can be compared afterwards. The
 * settings files are read back separately, because delivered values may change memory but must not
 * reach the disk.
 */
#include "providers/provider_config.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "asr/dashscope_config.hpp"
#include "asr/qwen_config.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "dashscope/region.hpp"
#include "providers/region_probe.hpp"
#include "support/log_capture.hpp"
#include "support/provider_rows.hpp"
#include "support/temp_home.hpp"
#include "translate/runtime_config.hpp"

namespace orvanta::providers {
namespace {

// Stands in for a recognition engine and only remembers the credentials pushed to it. The
// arguments are views, so each is copied into a string that outlives the call.
struct FakeEngine final : CredentialTarget {
    struct Call {
        std::string base, key, model, region, workspace;
    };
    std::vector<Call> calls;
    core::Status UpdateCredentials(std::string_view b, std::string_view k, std::string_view m, std::string_view r,
                                   std::string_view w) override {
        calls.push_back({std::string(b), std::string(k), std::string(m), std::string(r), std::string(w)});
        return {};
    }
};

// Holds the state the applier reads and changes. Actions such as a rebuild, a stop or a probe do
// no work and are noted in events, while status texts go to a list of their own, so the order
// between a status and an event cannot be seen here.
struct FakeConsole final : ProviderConsole {
    std::string region = "singapore";
    translate::RuntimeConfig settings;
    std::string providerID = "dashscope";
    std::string engineID = "qwen";
    bool running = false;
    // False makes qwenSettings() return null, which is how a Qwen settings record that failed to
    // load looks to the applier.
    bool qwenLoaded = true;
    asr::QwenRealtimeConfig qwen;
    asr::DashScopeInferenceFileConfig inference;
    FakeEngine qwenEngineImpl, inferenceEngineImpl;
    // A false flag makes the matching getter return null, so by default the applier finds a Qwen
    // engine and no inference engine.
    bool hasQwenEngine = true, hasInferenceEngine = false;
    std::vector<std::string> statuses, events;
    // No value means there is no region select to relabel; a test resets it for that case. The
    // default labels list Singapore first, so index 0 in selected is Singapore.
    std::optional<std::vector<std::string>> options = std::vector<std::string>{"新加坡", "北京"};
    int selected = 0;

    std::string currentDashScopeRegion() const override { return region; }
    // Changes the state as well as recording it, so that whatever the applier does next in the
    // same call already sees the new region.
    void setCurrentDashScopeRegion(const std::string& r) override {
        region = r;
        events.push_back("region " + r);
    }
    translate::RuntimeConfig& translationSettings() override { return settings; }
    std::string translationProviderID() const override { return providerID; }
    core::Status rebuildTranslator(std::string_view id) override {
        events.push_back("rebuild " + std::string(id));
        return {};
    }
    void refreshProviderOptions() override { events.push_back("refresh_providers"); }
    std::string asrEngineID() const override { return engineID; }
    bool asrRunning() const override { return running; }
    // Clears running too, so a later asrRunning() in the same switch reports that recognition has
    // ended.
    void stopASR() override {
        running = false;
        events.push_back("stop_asr");
    }
    // Points into the console itself, so a change the applier makes to the record shows up
    // directly in qwen.
    asr::QwenRealtimeConfig* qwenSettings() override { return qwenLoaded ? &qwen : nullptr; }
    asr::DashScopeInferenceFileConfig* dashScopeSettings() override { return &inference; }
    CredentialTarget* qwenEngine() override { return hasQwenEngine ? &qwenEngineImpl : nullptr; }
    CredentialTarget* inferenceEngine() override { return hasInferenceEngine ? &inferenceEngineImpl : nullptr; }
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void refreshASRStatusLine() override { events.push_back("refresh_asr_line"); }
    // No probe runs. The two recorded texts tell a probe that may switch the region from one that
    // only measures; results are handed in by a test through applyRegionProbeResults.
    void probeDashScopeRegions(bool autoSwitch) override { events.push_back(autoSwitch ? "probe auto" : "probe"); }
    std::optional<std::vector<std::string>> regionSelectOptions() const override { return options; }
    void setRegionSelectOptions(const std::vector<std::string>& labels, int sel) override {
        options = labels;
        selected = sel;
    }
};

using billing::APIProviderConfig;
using testing::LogCapture;
using testing::providerRow;

// Built afresh for each test. The applier is declared after the console and the cache it works on,
// so it is constructed after them and destroyed before them.
class ProviderConfigTest : public ::testing::Test {
protected:
    testing::TempHome home;
    FakeConsole console;
    billing::RemoteProviderCache cache;
    ProviderConfigApplier applier{console, cache};
    LogCapture log;
};

// Runs one delivery through translation, recognition and status reporting while the console's
// region is singapore, so that the effect of row order, region and spelling can be read from the
// final settings.
TEST_F(ProviderConfigTest, TranslationRowsOverwriteSectionsInMemoryOnly) {
    console.settings.Provider = "dashscope";
    // Stands for a value that came from the settings file. The youdao row below has no app_id, so
    // this one has to survive the apply.
    console.settings.Youdao.AppID = "file-app";
    console.settings.Youdao.Secret = "file-secret";
    // The order of the rows matters. openai and deepseek fill the same ChatCompletions section, so
    // the later one stays. For dashscope the beijing row does not fit the region, the row without
    // a region does, and the "Singapore" row then overwrites it.
    std::vector<APIProviderConfig> rows = {
        providerRow("translate", "openai", "", "sk-openai", "https://o.example/v1/chat/completions", "gpt-x", 1000),
        providerRow("translate", "deepseek", "", "sk-deepseek-111", "https://d.example/v1/chat/completions", "ds-chat",
                    2000),
        providerRow("translate", "dashscope", "beijing", "sk-ds-beijing"),
        providerRow("translate", "dashscope", "", "sk-ds-any", "", "qwen-any"),
        providerRow("translate", "dashscope", "Singapore", "sk-ds-sg-222",
                    "https://ws.example/compatible-mode/v1/chat/completions", "qwen-plus", 15000),
        providerRow("translate", "baidu", "", "", "https://baidu.example", "", 7000,
                    R"({"app_id": 42, "secret_key": " bsec-333 "})"),
        providerRow("translate", "youdao", "", "yd-key-444", "", "", 0, R"({"bundle_id": "b"})"),
        providerRow("translate", "DashScope", "", "sk-ignored-555"),
        providerRow("asr", "qwen_asr", "", "sk-asr-666", "", "", 0, R"({"workspace_id": "ws-one"})"),
    };
    // Takes the whole delivery, recognition row included, and also stores it in the cache, as the
    // size check further down shows.
    applier.applyRemoteAPIConfig(rows);

    const auto& s = console.settings;
    EXPECT_EQ(s.ChatCompletions.APIKey, "sk-deepseek-111");
    EXPECT_EQ(s.ChatCompletions.Model, "ds-chat");
    EXPECT_EQ(s.ChatCompletions.Timeout, 2000);
    EXPECT_EQ(s.DashScope.APIKey, "sk-ds-sg-222") << "the beijing row is skipped, the later singapore one wins";
    // Region matching ignores case, yet the section keeps the row's own spelling. The provider
    // name is stricter: "DashScope" is treated as unknown, so its key never replaces this
    // section's.
    EXPECT_EQ(s.DashScope.Region, "Singapore");
    EXPECT_EQ(s.DashScope.Model, "qwen-plus");
    EXPECT_FALSE(s.DashScope.Disabled);
    EXPECT_EQ(s.Baidu.APIKey, "");
    // The number 42 in the row's extra JSON arrives as the text "42", and the secret " bsec-333 "
    // arrives without its surrounding blanks.
    EXPECT_EQ(s.Baidu.AppID, "42");
    EXPECT_EQ(s.Baidu.Secret, "bsec-333");
    EXPECT_EQ(s.Baidu.Endpoint, "https://baidu.example");
    EXPECT_EQ(s.Youdao.APIKey, "yd-key-444");
    EXPECT_EQ(s.Youdao.AppID, "file-app") << "an extra without app_id keeps the earlier value";
    EXPECT_EQ(s.Youdao.BundleID, "b");
    // The cache keeps all nine rows, including the skipped beijing one and the one with the
    // unknown name, so a later change of region can choose again.
    EXPECT_EQ(cache.list().size(), rows.size());

    // The complaint about the unknown provider has to be the first status, and the same name must
    // also be found in the log.
    ASSERT_FALSE(console.statuses.empty());
    EXPECT_NE(console.statuses.front().find(R"(标识 "DashScope" 客户端不认识)"), std::string::npos)
        << console.statuses.front();
    EXPECT_NE(log.all().find(R"([api-config] 忽略未知翻译服务商 "DashScope"（客户端尚不支持，需先更新客户端）)"),
              std::string::npos);

    // Order of the rest: rebuild with the current provider, provider options, recognition, probe.
    std::vector<std::string> want = {"rebuild dashscope", "refresh_providers", "refresh_asr_line", "probe auto"};
    // Comparing the whole list also catches a repeated or additional action, which a search for
    // single entries would miss.
    EXPECT_EQ(console.events, want);
    // The recognition row reached the Qwen record and engine.
    EXPECT_EQ(console.qwen.APIKey, "sk-asr-666");
    EXPECT_EQ(console.qwen.WorkspaceID, "ws-one");
    // The row brings a workspace but no address, so the address is derived from the region and
    // that workspace.
    EXPECT_EQ(console.qwen.BaseURL, dashscope::ASRBaseURLForWorkspace("singapore", "ws-one"));
    // One delivery pushes credentials to the engine once; a second push would show up here as
    // another call.
    ASSERT_EQ(console.qwenEngineImpl.calls.size(), 1u);
    EXPECT_EQ(console.qwenEngineImpl.calls[0].key, "sk-asr-666");

    // Nothing the server delivered is on disk (a file is written only for a change of region).
    std::string onDisk;
    // A file that does not exist adds nothing, so the search below holds whether or not the apply
    // created one.
    for (const char* f : {"translator.json", "asr_qwen.json"}) {
        if (auto bytes = core::readFile(home.settings() / f)) onDisk += *bytes;
    }
    // Short fragments cover several values at once: "sk-ds" matches each of the DashScope keys.
    // The quotes around 42 keep the search from hitting those digits inside another number.
    for (const char* secret :
         {"sk-openai", "sk-deepseek", "sk-ds", "bsec-333", "yd-key", "sk-asr-666", "ws-one", "o.example", "d.example",
          "ws.example", "baidu.example", "ds-chat", "qwen-plus", "\"42\""}) {
        EXPECT_EQ(onDisk.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(console.settings.DashScope.APIKey, "sk-ds-sg-222") << "saving leaves memory as it was";
}

// The only row is for beijing while the console is in singapore, so the current provider is left
// without a key and the user has to be told.
TEST_F(ProviderConfigTest, ACurrentProviderThatStaysUnusableIsReported) {
    console.providerID = "dashscope";
    applier.applyRemoteAPIConfig({providerRow("translate", "dashscope", "beijing", "sk-b")});
    EXPECT_EQ(console.settings.DashScope.APIKey, "");
    // Counts just the rebuild, since other actions of the apply may still be recorded in the same
    // list.
    EXPECT_EQ(std::count(console.events.begin(), console.events.end(), "rebuild dashscope"), 0)
        << "nothing applied, nothing saved or rebuilt";
    const std::string want =
        "状态：翻译服务商「dashscope」当前不可用（后台未配置/"
        "未启用，或跟当前区域不匹配），请检查后台接口配置后重新登录";
    ASSERT_GE(console.statuses.size(), 1u);
    EXPECT_EQ(console.statuses[0], want);
    EXPECT_NE(log.all().find("[api-config] " + want), std::string::npos);
    // The file did not exist before, so its absence proves that an apply which changes nothing
    // does not create it either.
    EXPECT_FALSE(std::filesystem::exists(home.settings() / "translator.json"));
}

// Walks through the choice of a recognition row: an exact region, the fallback to a row without a
// region, no usable row, an empty cache and an engine id with no rows of its own.
TEST_F(ProviderConfigTest, RecognitionRowsByRegion) {
    // The row without a region stands first, yet the beijing request below takes the second one: a
    // match on the region outweighs the order. Its first argument is "x", so the choice does not
    // depend on that being "asr".
    cache.replace({providerRow("asr", "qwen_asr", "", "k-any", "", "m-any"),
                   providerRow("x", "qwen_asr", "beijing", "k-bj", "wss://custom.example/ws", "", 0,
                               R"({"workspace_id":"ws-bj"})")});
    applier.applyRemoteASRConfig("beijing", true);
    EXPECT_EQ(console.qwen.APIKey, "k-bj");
    EXPECT_EQ(console.qwen.BaseURL, "wss://custom.example/ws");
    EXPECT_EQ(console.qwen.WorkspaceID, "ws-bj");
    EXPECT_EQ(console.qwen.Region, "beijing");
    // No row names singapore, so the row without a region is used. It has no workspace, and the
    // built-in one must replace "ws-bj" instead of leaving the earlier value in place.
    applier.applyRemoteASRConfig("singapore", true);
    EXPECT_EQ(console.qwen.APIKey, "k-any");
    EXPECT_EQ(console.qwen.Model, "m-any");
    EXPECT_EQ(console.qwen.WorkspaceID, dashscope::builtInWorkspaceID("singapore"));
    EXPECT_TRUE(console.statuses.empty());

    // No row for the engine: reported with the enabled regions; the record loses its key and the
    // engine is moved to the built-in workspace with an empty key.
    console.engineID = "fun_asr";
    console.hasInferenceEngine = true;
    // The row is spelled "Beijing" and its address has blanks on both sides; the checks below
    // expect the region to match anyway and the address to arrive trimmed.
    cache.replace({providerRow("asr", "dashscope_asr_fun", "Beijing", "k-fun", "  wss://fun.example/inference  ")});
    applier.applyRemoteASRConfig("singapore", true);
    ASSERT_EQ(console.statuses.size(), 1u);
    EXPECT_EQ(console.statuses[0],
              "状态：后台未启用「FunASR」的新加坡区域配置（已启用：北京），请在后台接口配置中启用后重新登录");
    ASSERT_EQ(console.inferenceEngineImpl.calls.size(), 1u);
    EXPECT_EQ(console.inferenceEngineImpl.calls[0].key, "");
    // A model name is pushed even though no row supplied one, so only the key is blank in this
    // call.
    EXPECT_EQ(console.inferenceEngineImpl.calls[0].model, "fun-asr-realtime");
    EXPECT_EQ(console.inferenceEngineImpl.calls[0].workspace, dashscope::builtInWorkspaceID("singapore"));

    // The same row now fits the region, so the second push to the engine carries its real key and
    // address.
    applier.applyRemoteASRConfig("beijing", false);
    EXPECT_EQ(console.statuses.size(), 1u) << "report off";
    ASSERT_EQ(console.inferenceEngineImpl.calls.size(), 2u);
    EXPECT_EQ(console.inferenceEngineImpl.calls[1].base, "wss://fun.example/inference");
    EXPECT_EQ(console.inferenceEngineImpl.calls[1].key, "k-fun");
    EXPECT_EQ(console.inference.BaseURL, "wss://fun.example/inference");
    EXPECT_EQ(console.inference.APIKey, "") << "the file record never takes the key";
    auto file = core::readFile(home.settings() / "asr_dashscope.json");
    // The file has to exist, otherwise not finding the address in it would prove nothing.
    ASSERT_TRUE(file);
    // The address is held in memory but stays out of the file, just like the key.
    EXPECT_EQ(file->find("fun.example"), std::string::npos);

    console.engineID = "qwen";
    // With no rows at all the list of enabled regions in the message reads as none, and the key
    // taken over earlier is cleared.
    cache.replace({});
    console.statuses.clear();
    applier.applyRemoteASRConfig("singapore", true);
    ASSERT_EQ(console.statuses.size(), 1u);
    EXPECT_NE(console.statuses[0].find("已启用：（无）"), std::string::npos);
    EXPECT_EQ(console.qwen.APIKey, "");

    // There is no row for this engine id either, yet no status appears: the report is limited to
    // engines the applier knows how to supply.
    console.engineID = "azure";
    console.statuses.clear();
    applier.applyRemoteASRConfig("singapore", true);
    EXPECT_TRUE(console.statuses.empty());
}

// The settings files as the operator keeps them.
struct OperatorFiles {
    std::filesystem::path dir;
    // A failed assertion leaves only this helper and not the calling test, and it is allowed here
    // because the method returns void.
    void write(const char* name, const nlohmann::json& doc) const {
        ASSERT_TRUE(core::writeFileAtomic(dir / name, doc.dump(2)));
    }
    // A missing file gives a null value and unreadable JSON a discarded one, since parsing is told
    // not to throw.
    nlohmann::json read(const char* name) const {
        auto bytes = core::readFile(dir / name);
        return bytes ? nlohmann::json::parse(*bytes, nullptr, false) : nlohmann::json();
    }
    // The file's identity and bytes: a write-back replaces the file, so its inode changes.
    std::pair<ino_t, std::string> state(const char* name) const {
        // lstat looks at the entry itself, so for a symbolic link the inode is that of the link
        // and not of its target. The structure starts zeroed, which gives a missing file the inode
        // 0.
        struct stat st {};
        ::lstat((dir / name).c_str(), &st);
        return {st.st_ino, core::readFile(dir / name).value_or("")};
    }
};

// A region switch and a provider apply write back the region and nothing else: the operator's
// own translation key stays, nothing the server delivered reaches the disk, and a file is
// written only when its region changes.
TEST_F(ProviderConfigTest, RegionWriteBackChangesOnlyTheRegion) {
    OperatorFiles files{home.settings()};
    // Each value differs from its counterpart in the server rows below, so a mixed-up write can be
    // told from an untouched one.
    files.write("translator.json",
                {{"provider", "dashscope"},
                 {"dashscope", {{"region", "singapore"}, {"api_key", "sk-operator-ds"}, {"model", "qwen-op"}}},
                 {"deepl", {{"disabled", false}, {"api_key", "op-deepl-key"}, {"timeout_ms", 4000}}}});
    files.write("asr_qwen.json", {{"enabled", true},
                                  {"region", "singapore"},
                                  {"api_key", "op-qwen-key"},
                                  {"format", "pcm"},
                                  {"sample_rate", 16000},
                                  {"language", "zh"},
                                  {"hotwords", {"发布会"}},
                                  {"silence_duration_ms", 420}});
    // The real loaders fill the memory from these files, so the console starts with the operator's
    // own keys and the switch then has something to replace.
    auto loaded = translate::LoadConfig("");
    ASSERT_TRUE(loaded);
    console.settings = *loaded;
    auto qwen = asr::LoadQwenRealtimeConfig("");
    ASSERT_TRUE(qwen);
    console.qwen = *qwen;

    cache.replace(
        {providerRow("translate", "dashscope", "beijing", "sk-server-bj", "https://srv.example/v1", "qwen-srv"),
         providerRow("translate", "deepl", "", "srv-deepl-key", "", "", 9000),
         providerRow("asr", "qwen_asr", "beijing", "srv-asr-bj", "wss://srv-asr.example", "", 0,
                     R"({"workspace_id":"ws-srv"})")});
    // The files say singapore, so this switch is the one event in the test that has a reason to
    // write them.
    applier.switchDashScopeRegion("beijing");
    auto t = files.read("translator.json");
    EXPECT_EQ(t["dashscope"]["region"], "beijing");
    EXPECT_EQ(t["dashscope"]["api_key"], "sk-operator-ds") << t.dump();
    EXPECT_EQ(t["dashscope"]["model"], "qwen-op");
    EXPECT_EQ(t["deepl"]["api_key"], "op-deepl-key");
    EXPECT_EQ(t["deepl"]["timeout_ms"], 4000);
    auto q = files.read("asr_qwen.json");
    EXPECT_EQ(q["region"], "beijing");
    // The hot words and the silence setting have no counterpart in the rows; they would be lost if
    // the file were rebuilt from delivered values.
    EXPECT_EQ(q["hotwords"], nlohmann::json::array({"发布会"}));
    EXPECT_EQ(q["silence_duration_ms"], 420);
    EXPECT_EQ(q["language"], "zh");
    EXPECT_EQ(console.settings.DashScope.APIKey, "sk-server-bj") << "memory holds the delivered key";
    EXPECT_EQ(console.qwen.APIKey, "srv-asr-bj");

    // An apply in the region the files already name writes nothing, though rows change memory.
    auto before = std::pair{files.state("translator.json"), files.state("asr_qwen.json")};
    applier.applyRemoteAPIConfig(cache.list());
    // Shows that the apply really ran and changed memory, so the unchanged files below are not due
    // to a call that did nothing.
    EXPECT_EQ(console.settings.DeepL.APIKey, "srv-deepl-key");
    EXPECT_EQ(files.state("translator.json"), before.first) << "no region change, no write";
    EXPECT_EQ(files.state("asr_qwen.json"), before.second);

    std::string onDisk = files.state("translator.json").second + files.state("asr_qwen.json").second;
    // 9000 is the timeout from the deepl row, while the operator's file has 4000, so finding it
    // would mean that delivered numbers were written.
    for (const char* server : {"sk-server-bj", "srv.example", "qwen-srv", "srv-deepl-key", "9000", "srv-asr", "ws-srv"})
        EXPECT_EQ(onDisk.find(server), std::string::npos) << server;
}

// Settings files that did not load are never written back, whatever the region does.
TEST_F(ProviderConfigTest, RegionWriteBackLeavesFilesThatDidNotLoad) {
    OperatorFiles files{home.settings()};
    // The directory must be there before the link and the two files can be created in it.
    std::filesystem::create_directories(home.settings());
    // The device yields endless zero bytes and never a JSON document, so this settings file cannot
    // load.
    std::filesystem::create_symlink("/dev/zero", home.settings() / "translator.json");
    {
        // This text breaks off inside a key and is no valid JSON, while the next file parses but
        // has a number as its region. Both must count as not loaded. Each stream is a temporary
        // that closes at the end of its statement, so the bytes are in place before the snapshot.
        std::ofstream(home.settings() / "asr_qwen.json") << R"({"enabled": true, "api_key": "op-qwen-key", "regi)";
        std::ofstream(home.settings() / "asr_dashscope.json") << R"({"enabled": true, "region": 7})";
    }
    console.qwenLoaded = false;  // as the start-up found it
    console.hasInferenceEngine = true;
    auto before =
        std::tuple{files.state("translator.json"), files.state("asr_qwen.json"), files.state("asr_dashscope.json")};
    cache.replace({providerRow("translate", "dashscope", "beijing", "sk-server-bj"),
                   providerRow("asr", "qwen_asr", "beijing", "k"),
                   providerRow("asr", "dashscope_asr", "beijing", "k2")});

    // The calls move the region to beijing and back to singapore with two applies in between,
    // which gives each file repeated occasions to be written.
    applier.switchDashScopeRegion("beijing");
    console.engineID = "qwen_audio3";
    applier.applyRemoteASRConfig("beijing", true);
    applier.applyRemoteAPIConfig(cache.list());
    applier.switchDashScopeRegion("singapore");

    EXPECT_EQ(std::get<0>(before), files.state("translator.json"));
    EXPECT_EQ(std::get<1>(before), files.state("asr_qwen.json"));
    EXPECT_EQ(std::get<2>(before), files.state("asr_dashscope.json"));
    // Replacing the file by renaming a new one over it would have turned the link into a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_symlink(home.settings() / "translator.json"));
    EXPECT_NE(log.all().find("translator.json did not load and is left as it is"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("asr_dashscope.json did not load and is left as it is"), std::string::npos) << log.all();
    // A message about the broken file must not quote its content, because that content includes
    // the operator's key.
    EXPECT_EQ(log.all().find("op-qwen-key"), std::string::npos);
}

// Each region is probed with the first non-blank key among its DashScope rows; a region without one is left out.
TEST_F(ProviderConfigTest, RegionProbeKeys) {
    // The blank beijing key is passed over in favour of "asr-bj", and singapore gets its key from
    // the qwen35_flash row, which counts as a DashScope row too.
    cache.replace({providerRow("asr", "qwen_asr", "beijing", "asr-bj"),
                   providerRow("translate", "dashscope", "beijing", "  "),
                   providerRow("translate", "qwen35_flash", "singapore", "q-sg")});
    auto keys = regionAPIKeys(cache);
    EXPECT_EQ(keys, (std::map<std::string, std::string>{{"beijing", "asr-bj"}, {"singapore", "q-sg"}}));
    cache.replace({providerRow("asr", "qwen_asr", "singapore", "k")});
    // The keys are worked out from the cache as it is now, so the earlier beijing key must not
    // linger.
    EXPECT_EQ(regionAPIKeys(cache).count("beijing"), 0u);
}

// Follows a manual switch from singapore to beijing while recognition is running, then repeats the
// same choice, and finally selects a label that is not in the list.
TEST_F(ProviderConfigTest, SwitchingRegionStopsDashScopeRecognitionAndMovesTheKeys) {
    console.running = true;
    console.providerID = "dashscope";
    // Keys of the old region. One is replaced by the beijing row and the other has no row there,
    // so it must be emptied and not be used with the wrong region.
    console.settings.DashScope.APIKey = "old-sg";
    console.settings.Qwen35Flash.APIKey = "old-q";
    cache.replace({providerRow("translate", "dashscope", "beijing", "ds-bj", "", "qwen-max"),
                   providerRow("asr", "qwen_asr", "beijing", "asr-bj")});

    // Labels as a finished probe leaves them. The choice has to be recognised although a delay
    // follows the region's name.
    console.options = std::vector<std::string>{"新加坡 (120ms)", "北京 (85ms)"};
    applier.onRegionSelected("北京 (85ms)");
    EXPECT_EQ(console.region, "beijing");
    EXPECT_FALSE(console.running);
    const auto& s = console.settings;
    EXPECT_EQ(s.DashScope.Region, "beijing");
    EXPECT_EQ(s.DashScope.APIKey, "ds-bj");
    EXPECT_EQ(s.DashScope.Model, "qwen-max");
    // The row has no address, so the endpoint is built for beijing from that region's built-in
    // workspace.
    EXPECT_EQ(s.DashScope.Endpoint,
              dashscope::LLMEndpointForWorkspace("beijing", dashscope::builtInWorkspaceID("beijing")));
    EXPECT_EQ(s.Qwen35Flash.APIKey, "") << "no Qwen3.5-Flash row for Beijing";
    EXPECT_NE(log.all().find("[api-config] 后台未启用 Qwen3.5-Flash 翻译的 北京 区域配置，已清空密钥"),
              std::string::npos);
    EXPECT_EQ(console.qwen.APIKey, "asr-bj");
    ASSERT_FALSE(console.statuses.empty());
    EXPECT_EQ(console.statuses.back(), "状态：已切换翻译服务器区域至 北京，请重新启动 ASR");
    // Recognition is stopped before the region changes, and the translator is rebuilt only
    // afterwards. The closing probe is the plain one, which does not overrule the choice just
    // made.
    std::vector<std::string> want = {"stop_asr", "region beijing", "rebuild dashscope", "refresh_asr_line", "probe"};
    EXPECT_EQ(console.events, want);
    auto file = core::readFile(home.settings() / "translator.json");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->find("ds-bj"), std::string::npos);
    EXPECT_NE(file->find("beijing"), std::string::npos);

    // The current region again: nothing switches, a probe still runs.
    console.events.clear();
    console.statuses.clear();
    applier.onRegionSelected("北京 (85ms)");
    EXPECT_EQ(console.events, std::vector<std::string>{"probe"});
    EXPECT_TRUE(console.statuses.empty());

    // Not running: the plain message; an unknown label means Singapore.
    applier.onRegionSelected("??");
    EXPECT_EQ(console.region, "singapore");
    EXPECT_EQ(console.statuses.back(), "状态：翻译服务器区域已切换至 新加坡");
    // The cache has no row for singapore, so the beijing key is cleared and not carried over to
    // the other region.
    EXPECT_EQ(console.settings.DashScope.APIKey, "");
}

TEST_F(ProviderConfigTest, ProbeResultsRelabelTheSelectAndMaySwitch) {
    // Singapore's result carries an error and Beijing's does not. The labels follow from that: the
    // first reads as unavailable in spite of its 300 ms, the second shows its 85 ms.
    dashscope::ProbeResult sg{"singapore", std::chrono::milliseconds(300), false, false, core::Error("timeout")};
    dashscope::ProbeResult bj{"beijing", std::chrono::milliseconds(85), true, false, std::nullopt};
    applier.applyRegionProbeResults({sg, bj}, false);
    EXPECT_EQ(*console.options, (std::vector<std::string>{"新加坡 (不可用)", "北京 (85ms)"}));
    // The selection stays on index 0, because relabelling alone does not change the current
    // region.
    EXPECT_EQ(console.selected, 0);
    EXPECT_EQ(console.region, "singapore") << "no automatic switch without the flag";

    applier.applyRegionProbeResults({sg, bj}, true);
    EXPECT_EQ(console.region, "beijing");
    // An automatic switch leaves two messages: first the reason for it, then the one that a manual
    // switch gives as well.
    ASSERT_GE(console.statuses.size(), 2u);
    EXPECT_EQ(console.statuses.front(),
              "状态：检测到「北京」延迟更低（当前区域探测失败或密钥无效），已自动切换翻译/"
              "识别服务器区域，如需固定可在下拉框手动选择");
    EXPECT_EQ(console.statuses.back(), "状态：翻译服务器区域已切换至 北京");
    // The probe that follows is the plain one, so one automatic switch does not set off another.
    EXPECT_EQ(console.events.back(), "probe");

    // Without the select nothing happens at all.
    console.options.reset();
    console.events.clear();
    applier.applyRegionProbeResults({bj, sg}, true);
    EXPECT_TRUE(console.events.empty());
}

}  // namespace
}  // namespace orvanta::providers
