/*
 * Checks how the translator settings are loaded from translator.json, normalized, saved back and
 * turned into translator objects. Each test gets its own temporary home with the provider key
 * variables cleared, puts a settings file there when it needs one, and calls LoadConfig,
 * SaveConfig or the provider functions against it. A recurring rule is that the operator's file
 * outranks the record in memory: a save may add a region, but it must not leak delivered keys or
 * replace contents it could not read. The last two tests work on records built in memory and use
 * the process environment as a further source of keys.
 */
#include "translate/runtime_config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "core/files.hpp"
#include "support/temp_home.hpp"
#include "core/log.hpp"
#include "dashscope/region.hpp"
#include "translate/chat_completions.hpp"
#include "translate/classic_translators.hpp"
#include "translate/translator.hpp"

namespace orvanta::translate {
namespace {

namespace fs = std::filesystem;

// Variables that can stand in for missing keys. A test that expects a "未配置" error would fail on a
// machine where the matching one is set, so a newly supported variable belongs in this list too.
constexpr const char* kEnvKeys[] = {"BAIDU_SECRET_KEY", "DEEPL_API_KEY",     "YOUDAO_APP_ID",
                                    "YOUDAO_SECRET_KEY", "DASHSCOPE_API_KEY", "OPENAI_API_KEY"};

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test, so a value that an earlier test put in place with setenv does not
        // reach the next one.
        for (const char* k : kEnvKeys) m_home.env().set(k, std::nullopt);
    }
    fs::path configPath() const { return m_home.settings() / "translator.json"; }
    void writeUserFile(const std::string& text) { m_home.writeSetting("translator.json", text); }
    // Parses the file afresh from disk, so assertions see what was written and not the record in
    // memory. If the read fails, the expectation records it and the "null" fallback still parses,
    // so the test goes on without an exception.
    nlohmann::json savedFile() const {
        auto bytes = core::readFile(configPath());
        EXPECT_TRUE(bytes);
        return nlohmann::json::parse(bytes.value_or("null"));
    }

    // gtest builds a new fixture object for each test, so no settings file is shared between
    // tests.
    orvanta::testing::TempHome m_home{"translate"};
};

// Covers both directions for a home without a file: what the default looks like once loaded, then
// the layout, key order and permissions of the first file saved from it.
TEST_F(ConfigTest, NoFileLoadsTheEmbeddedDefault) {
    auto config = LoadConfig();
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->Provider, "dashscope");
    EXPECT_TRUE(config->DeepL.Disabled);
    EXPECT_EQ(config->DashScope.Region, "singapore");
    EXPECT_EQ(config->DashScope.Model, "qwen-turbo");
    EXPECT_EQ(config->Qwen35Flash.Model, "qwen3.5-flash");
    EXPECT_EQ(config->DashScope.Timeout, 30000);
    EXPECT_EQ(config->ChatCompletions.Model, "gpt-4o-mini");
    EXPECT_TRUE(config->ChatCompletions.Endpoint.ends_with("/v1/chat/completions"));
    EXPECT_TRUE(AvailableProviders(*config).empty());

    // The record now holds filled-in values such as the model qwen-turbo and a full endpoint. The
    // file gets blanks for these, so they are worked out again at the next load and not frozen on
    // disk.
    ASSERT_TRUE(SaveConfig("", *config));
    auto saved = savedFile();
    EXPECT_EQ(saved["provider"], "dashscope");
    EXPECT_EQ(saved["deepl"]["disabled"], true);
    for (const char* section : {"chat_completions", "dashscope", "qwen35_flash", "deepl"}) {
        EXPECT_EQ(saved[section]["api_key"], "") << section;
        EXPECT_EQ(saved[section]["endpoint"], "") << section;
    }
    EXPECT_EQ(saved["dashscope"]["region"], "singapore");
    EXPECT_EQ(saved["dashscope"]["timeout_ms"], 30000);
    EXPECT_EQ(saved["dashscope"]["model"], "");
    EXPECT_FALSE(saved["chat_completions"].contains("region"));
    // Keys in the record's field order.
    std::vector<std::string> order;
    for (auto it = saved.begin(); it != saved.end(); ++it) order.push_back(it.key());
    // Order is checked on the raw text because nlohmann::json sorts object keys while parsing,
    // which hides the order in the file.
    auto bytes = core::readFile(configPath()).value();
    EXPECT_LT(bytes.find("\"provider\""), bytes.find("\"baidu\""));
    EXPECT_LT(bytes.find("\"youdao\""), bytes.find("\"chat_completions\""));
    EXPECT_LT(bytes.find("\"dashscope\""), bytes.find("\"qwen35_flash\""));
    EXPECT_NE(bytes.find("\n  \"baidu\": {\n    \"disabled\": false,\n    \"app_id\""), std::string::npos) << bytes;
    struct stat st {};
    ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
    // The file can hold API keys, so only its owner may read or write it, and the folder is closed
    // to others as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(configPath().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No temporary sibling may be left behind after a successful save.
    EXPECT_FALSE(fs::exists(configPath().string() + ".tmp"));
}

TEST_F(ConfigTest, RegionsAndEndpoints) {
    // Section and field names match in any letter case, and " Beijing " is trimmed and lowercased.
    // The dashscope section names a region, so its custom endpoint gives way to the built-in one
    // for beijing; qwen35_flash names none and keeps the endpoint it was given.
    writeUserFile(R"({"DashScope": {"Region": " Beijing ", "endpoint": "https://custom.example/v1/chat/completions"},
                      "qwen35_flash": {"endpoint": "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions"}})");
    auto config = LoadConfig();
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->DashScope.Region, "beijing");
    EXPECT_EQ(config->DashScope.Endpoint,
              dashscope::LLMEndpointForWorkspace("beijing", dashscope::builtInWorkspaceID("beijing")));
    EXPECT_EQ(config->Qwen35Flash.Region, "beijing");
    EXPECT_EQ(config->Qwen35Flash.Endpoint, "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions");

    RuntimeConfig raw;
    // With no region set, the region is inferred from the endpoint, here beijing.
    raw.DashScope.Endpoint = "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions";
    EXPECT_EQ(DashScopeRegion(raw), "beijing");
    // A region that is set wins over the endpoint even when it is not recognised: "shanghai"
    // resolves to singapore although the endpoint still points to beijing.
    raw.DashScope.Region = "shanghai";
    EXPECT_EQ(DashScopeRegion(raw), "singapore");
    ChatCompletionsConfig disabled;
    disabled.Disabled = true;
    raw.DashScope = disabled;
    // Normalizing leaves a disabled section exactly as it was, with no region, model or endpoint
    // filled in.
    EXPECT_EQ(NormalizeRuntimeConfig(raw).DashScope, disabled);
}

TEST_F(ConfigTest, BadFilesAreErrorsAndLoseNothing) {
    // Well-formed JSON with a wrong type: the error has to name the dotted path of the field, so
    // the operator can find it.
    const std::string broken = R"({"provider": "baidu", "baidu": {"timeout_ms": "soon"}})";
    writeUserFile(broken);
    auto typeError = LoadConfig();
    ASSERT_FALSE(typeError);
    EXPECT_NE(typeError.error().text().find("baidu.timeout_ms"), std::string::npos) << typeError.error().text();
    writeUserFile("{ not json");
    auto parseError = LoadConfig();
    ASSERT_FALSE(parseError);
    EXPECT_EQ(core::readFile(configPath()).value(), "{ not json");
    // Unknown keys are ignored; null reads as empty.
    writeUserFile(R"({"provider": "deepl", "extra": [1, 2], "deepl": {"api_key": null, "color": "red"}})");
    auto ok = LoadConfig();
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->Provider, "deepl");
    EXPECT_FALSE(ok->DeepL.Disabled);
}

// Damaged contents: the load fails (the start-up stops on it), no exception escapes, the error
// gives the position and kind but never the text around the fault (the operator's key), and no
// save writes over the file.
TEST_F(ConfigTest, DamagedContentIsAnErrorThatQuotesNothing) {
    using namespace std::string_literals;
    // `want` is a fragment the error text must contain, not the whole message.
    struct Case {
        std::string name, bytes, want;
    };
    // Byte positions count from 1. In the first NUL case the text up to the opening quote of the
    // key takes 23 bytes and the key 13, so the NUL is byte 37; in the second, a quote and two
    // braces follow the key and the NUL is byte 40. Both literals need the s suffix, since a plain
    // C string would end at the NUL.
    const std::vector<Case> cases{
        {"empty", "", "invalid JSON at line 1, column 1 (byte 1): unexpected end of input"},
        {"truncated", R"({"provider": "deepl", "deepl": {"api_key": "sk-SECRET-123)", "unterminated string"},
        {"wrong type", R"({"deepl": {"api_key": "sk-SECRET-123", "timeout_ms": "sk-SECRET-123"}})", "deepl.timeout_ms"},
        {"an array", R"(["sk-SECRET-123"])", "expected an object"},
        {"NUL in a string", "{\"deepl\": {\"api_key\": \"sk-SECRET-123\0\"}}"s, "(byte 37): NUL byte"},
        {"NUL after the document", "{\"deepl\": {\"api_key\": \"sk-SECRET-123\"}}\0{"s, "(byte 40): NUL byte"},
        {"invalid UTF-8", "{\"deepl\": {\"api_key\": \"sk-SECRET-123\xff\"}}", "invalid UTF-8"},
        {"number overflow", R"({"deepl": {"api_key": "sk-SECRET-123", "timeout_ms": 1e400}})", "number out of range"},
        {"second line", "{\"deepl\": {\"api_key\": \"sk-SECRET-123\",\n  \"timeout_ms\": 12x}}", "line 2, column"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeUserFile(c.bytes);
        // Declared outside the macro so the result can be examined after it; the initial failure
        // is only there to be assigned over.
        core::Result<RuntimeConfig> loaded = core::fail("not run");
        ASSERT_NO_THROW(loaded = LoadConfig());
        ASSERT_FALSE(loaded);
        const std::string& why = loaded.error().text();
        EXPECT_TRUE(why.starts_with("translator.json")) << why;
        EXPECT_NE(why.find(c.want), std::string::npos) << why;
        // Each case that holds a key has SECRET in it, so this one search catches any quoted piece
        // of the key.
        EXPECT_EQ(why.find("SECRET"), std::string::npos) << why;

        // Changes both the provider and the region, so there is something to write and the save
        // cannot succeed merely by having nothing to do.
        RuntimeConfig changed;
        changed.Provider = "deepl";
        changed.DashScope.Region = "beijing";
        EXPECT_FALSE(SaveConfig("", changed));
        EXPECT_EQ(core::readFile(configPath()).value(), c.bytes) << "the file is untouched";
    }
}

// A translator.json that is there but cannot be read: this run uses the embedded default and
// says so in the log, and saving never replaces the operator's file.
TEST_F(ConfigTest, AnUnreadableFileServesTheDefaultAndIsNeverWrittenOver) {
    std::vector<std::string> log;
    core::setLogSink([&](std::string_view line) { log.emplace_back(line); });
    // `make` puts the obstacle in place at the settings path; `untouched` reports whether it is
    // still there after the saves.
    struct Case {
        std::string name;
        std::function<void()> make;
        std::function<bool()> untouched;
    };
    const fs::path p = configPath();
    fs::create_directories(p.parent_path());
    // Copies `bytes` into the returned lambda because the argument may be a temporary that is gone
    // by the time it is called. A failed read becomes "?", which does not match the expected text.
    auto fileWith = [&](const std::string& bytes) {
        return [&, bytes] { return fs::is_regular_file(p) && core::readFile(p, 64u << 20).value_or("?") == bytes; };
    };
    // The large file starts as valid JSON and is then extended to 52,428,800 bytes, so its size is
    // the obstacle. The link points to itself and cannot be resolved. Opening a pipe for reading
    // normally waits for a writer, so a load that simply opened it would hang here.
    std::vector<Case> cases{
        {"a folder", [&] { fs::create_directories(p / "inside"); },
         [&] { return fs::is_directory(p / "inside"); }},
        {"50 MB", [&] { std::ofstream(p) << R"({"deepl": {"api_key": "operator"}})"; fs::resize_file(p, 50u << 20); },
         [&] { return fs::file_size(p) == (50u << 20); }},
        {"a link loop", [&] { fs::create_symlink(p, p); }, [&] { return fs::is_symlink(p); }},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [&] { return fs::is_fifo(p); }},
    };
    // Root bypasses permission bits and could read the file anyway, so this case would prove
    // nothing there.
    if (::geteuid() != 0) {
        cases.push_back({"no read permission",
                         [&] {
                             std::ofstream(p) << R"({"deepl": {"api_key": "operator"}})";
                             fs::permissions(p, fs::perms::none);
                         },
                         [&] {
                             // Gives the owner access back first; otherwise the check itself could
                             // not read the file to compare it.
                             fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
                             return fileWith(R"({"deepl": {"api_key": "operator"}})")();
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away the previous obstacle, whatever its kind. A symlink is removed itself and
        // not followed.
        fs::remove_all(p);
        c.make();
        // Emptied right before the load, so the count below covers the load alone: one line,
        // neither silence nor repeats.
        log.clear();
        auto loaded = LoadConfig();
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_EQ(loaded->Provider, "dashscope") << "the embedded default";
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("[translator-config] " + p.string() + " 读取失败"), std::string::npos) << log[0];

        // The start-up's region write-back, then a provider configuration from the account server.
        RuntimeConfig moved = *loaded;
        // Both kinds of save must be refused: first a change of region alone, then one that also
        // carries a key and a provider. The obstacle is examined after both attempts.
        moved.DashScope.Region = "beijing";
        EXPECT_FALSE(SaveConfig("", moved));
        moved.DeepL.APIKey = "server-key";
        moved.Provider = "deepl";
        EXPECT_FALSE(SaveConfig("", moved));
        EXPECT_TRUE(c.untouched());
    }
    fs::remove_all(p);
    core::setLogSink(nullptr);
}

// The region write-back changes the region fields of the operator's file and nothing else: keys,
// endpoints, unknown keys and the spelling of the keys stay as the operator wrote them.
TEST_F(ConfigTest, ARegionWriteBackChangesOnlyTheRegion) {
    // Mixes key spellings, an endpoint of another region and unknown keys, so a save that rebuilt
    // the file from the record would show up as a difference.
    const std::string original = R"({
  "Provider": "dashscope",
  "DashScope": {"API_KEY": "sk-operator", "Endpoint": "https://dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions", "note": "mine"},
  "qwen35_flash": {"api_key": "sk-flash"},
  "extra": {"keep": true}
})";
    writeUserFile(original);
    auto config = LoadConfig();
    ASSERT_TRUE(config) << config.error().text();
    // As the start-up does when the console's region is another one.
    std::string endpoint = dashscope::LLMEndpointForWorkspace("beijing", dashscope::builtInWorkspaceID("beijing"));
    // The endpoint changes in memory along with the region, yet the expected file below keeps the
    // operator's old endpoint and gains only the region.
    for (auto* section : {&config->DashScope, &config->Qwen35Flash}) {
        section->Region = "beijing";
        section->Endpoint = endpoint;
    }
    ASSERT_TRUE(SaveConfig("", *config));

    // ordered_json keeps and compares key order, so this also fixes the place of the new key: last
    // in its section, with the section's own spelling kept.
    auto want = nlohmann::ordered_json::parse(original);
    want["DashScope"]["region"] = "beijing";
    want["qwen35_flash"]["region"] = "beijing";
    EXPECT_EQ(nlohmann::ordered_json::parse(core::readFile(configPath()).value()), want);
    auto again = LoadConfig();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->DashScope.APIKey, "sk-operator");
    // The file still holds the old endpoint, so this shows that the written region decides on
    // reload.
    EXPECT_EQ(again->DashScope.Region, "beijing");
    EXPECT_EQ(again->Qwen35Flash.APIKey, "sk-flash");

    // Nothing changed: nothing is written.
    auto before = fs::last_write_time(configPath());
    // An unchanged modification time shows that the save skipped the write, where comparing
    // contents would miss an identical rewrite.
    ASSERT_TRUE(SaveConfig("", *again));
    EXPECT_EQ(fs::last_write_time(configPath()), before);
}

// Saving keeps what the operator typed into the file and blanks what arrived in memory.
TEST_F(ConfigTest, SaveKeepsOperatorValuesAndDropsDeliveredOnes) {
    writeUserFile(R"({"provider": "deepl",
                      "deepl": {"api_key": "operator-deepl-key", "endpoint": "https://deepl.internal/v2/translate"},
                      "baidu": {"app_id": "operator-app", "secret_key": "operator-secret", "min_interval_ms": 250}})");
    auto config = LoadConfig();
    ASSERT_TRUE(config) << config.error().text();
    // The account server's rows overwrite sections in memory.
    RuntimeConfig applied = *config;
    // Covers three situations: dashscope and youdao have no section in the file, so none may be
    // created, while the baidu secret replaces one the operator typed, which must survive.
    applied.DashScope.APIKey = "server-dashscope-key";
    applied.DashScope.Model = "qwen-max";
    applied.Baidu.Secret = "server-baidu-secret";
    applied.Youdao.AppID = "server-youdao-app";
    ASSERT_TRUE(SaveConfig("", applied));
    EXPECT_EQ(applied.DashScope.APIKey, "server-dashscope-key") << "the record in memory is unchanged";

    auto saved = savedFile();
    EXPECT_EQ(saved["deepl"]["api_key"], "operator-deepl-key");
    EXPECT_EQ(saved["deepl"]["endpoint"], "https://deepl.internal/v2/translate");
    EXPECT_EQ(saved["baidu"]["app_id"], "operator-app");
    EXPECT_EQ(saved["baidu"]["secret_key"], "operator-secret") << "the operator's value, not the server's";
    EXPECT_EQ(saved["baidu"]["min_interval_ms"], 250);
    EXPECT_FALSE(saved.contains("dashscope")) << "delivered values are never written into the operator's file";
    EXPECT_FALSE(saved.contains("youdao"));
    auto text = core::readFile(configPath()).value();
    // The delivered secrets and the app id all begin with "server-", so one search over the whole
    // text covers them wherever they might land.
    EXPECT_EQ(text.find("server-"), std::string::npos) << text;

    // A record that never came from a file (the embedded default, or built in memory) saves blank.
    RuntimeConfig fresh;
    fresh.DeepL.APIKey = "in-memory";
    // Saves to an explicit path with no existing file, so there are no operator values to keep and
    // the key must be dropped.
    ASSERT_TRUE(SaveConfig((m_home.dir() / "other.json").string(), fresh));
    EXPECT_EQ(core::readFile(m_home.dir() / "other.json").value().find("in-memory"), std::string::npos);

    // Reloading the saved file round-trips the operator's values.
    auto again = LoadConfig();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->DeepL.APIKey, "operator-deepl-key");
    EXPECT_EQ(again->Baidu.Secret, "operator-secret");
}

// IsProviderConfigured looks only at the provider's own section: it needs the full set of
// credentials there, and a disabled section does not count.
TEST_F(ConfigTest, ProviderUsability) {
    RuntimeConfig c;
    EXPECT_FALSE(IsProviderConfigured("baidu", c));
    c.Baidu.APIKey = "ak";
    c.Baidu.Secret = " s ";
    EXPECT_TRUE(IsProviderConfigured(" BAIDU ", c)) << "api_key serves as the app id";
    c.DeepL.APIKey = "dk";
    c.DeepL.Disabled = true;
    EXPECT_FALSE(IsProviderConfigured("deepl", c));
    c.Youdao.AppID = "y";
    // An app id alone is not enough; the provider counts only once the secret is set as well.
    EXPECT_FALSE(IsProviderConfigured("youdao", c));
    c.Youdao.Secret = "ys";
    c.DashScope.APIKey = "k";
    EXPECT_TRUE(IsProviderConfigured("dashscope", c));
    EXPECT_FALSE(IsProviderConfigured("qwen35_flash", c)) << "no fallback to another section";
    EXPECT_FALSE(IsProviderConfigured("google", c));
    // The order is the function's own and not the order of setup: baidu was filled in first but
    // dashscope leads. deepl has a key but is disabled, so it is left out.
    EXPECT_EQ(AvailableProviders(c), (std::vector<std::string>{"dashscope", "baidu", "youdao"}));
    ::setenv("OPENAI_API_KEY", "env-key", 1);
    EXPECT_FALSE(IsProviderConfigured("chat_completions", c)) << "environment keys do not count";
}

// NewByProvider is more lenient than IsProviderConfigured: it takes keys from the environment or
// from another section and builds a disabled provider too. With nothing to fall back on, it
// returns an error naming the missing field.
TEST_F(ConfigTest, NewByProviderErrorsAndFallbacks) {
    RuntimeConfig c;
    struct Case {
        std::string id;
        std::string error;
    };
    // Ids are trimmed and lowercased before the lookup, and the unsupported id is reported in that
    // form: " Google " comes back as google.
    const Case cases[] = {
        {"", "baidu app_id/api_key 未配置"},
        {"baidu", "baidu app_id/api_key 未配置"},
        {"DeepL ", "deepl api_key 未配置"},
        {"youdao", "youdao app_id 未配置"},
        {"dashscope", "dashscope api_key 未配置"},
        {"qwen35_flash", "qwen35_flash api_key 未配置"},
        {"chat_completions", "chat completions api_key 未配置"},
        {" Google ", "unsupported provider: google"},
    };
    for (const auto& k : cases) {
        auto t = NewByProvider(k.id, c);
        ASSERT_FALSE(t) << k.id;
        EXPECT_EQ(t.error().text(), k.error) << k.id;
    }
    // Credentials are checked in order, app id first, so the message moves on to the secret once
    // the id is present.
    c.Baidu.AppID = "app";
    EXPECT_EQ(NewByProvider("", c).error().text(), "baidu secret_key 未配置");
    c.Youdao.AppID = "y";
    EXPECT_EQ(NewByProvider("youdao", c).error().text(), "youdao secret_key 未配置");

    ::setenv("BAIDU_SECRET_KEY", "env-secret", 1);
    auto baidu = NewByProvider("", c);
    ASSERT_TRUE(baidu) << baidu.error().text();
    EXPECT_EQ((*baidu)->Name(), "baidu-translate");
    // The same record that just produced a translator still counts as unconfigured, because its
    // secret came from the environment.
    EXPECT_FALSE(IsProviderConfigured("baidu", c));

    // Disabled does not stop a direct request by name; it only affects the usability checks.
    c.DeepL.Disabled = true;
    c.DeepL.APIKey = " dk ";
    auto deepl = NewByProvider("DeepL ", c);
    ASSERT_TRUE(deepl);
    EXPECT_EQ((*deepl)->Name(), "deepl-api-pro");

    ::setenv("YOUDAO_SECRET_KEY", "ys", 1);
    auto youdao = NewByProvider("youdao", c);
    ASSERT_TRUE(youdao);
    EXPECT_EQ((*youdao)->Name(), "youdao-text-translate");

    // qwen35_flash falls back to the dashscope section's key and endpoint.
    c.DashScope.APIKey = "ds-key";
    c.DashScope.Region = "beijing";
    auto flash = NewByProvider("qwen35_flash", c);
    ASSERT_TRUE(flash) << flash.error().text();
    // The factory returns a base pointer, so the casts reveal the concrete class and which
    // optional interfaces it offers. Chat translators stream and accept an earlier translation by
    // language; the DeepL one does not take an earlier translation.
    auto* chat = dynamic_cast<ChatCompletionsTranslator*>(flash->get());
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->Name(), "chat-completions-qwen3.5-flash");
    EXPECT_NE(dynamic_cast<StreamTranslator*>(flash->get()), nullptr);
    EXPECT_NE(dynamic_cast<PreviousTranslationSetterByLang*>(flash->get()), nullptr);
    EXPECT_EQ(dynamic_cast<PreviousTranslationSetter*>(deepl->get()), nullptr);

    // dashscope falls back to the chat_completions key, then to the environment.
    RuntimeConfig d;
    d.ChatCompletions.APIKey = "cc-key";
    d.ChatCompletions.Model = "m1";
    auto ds = NewByProvider("dashscope", d);
    ASSERT_TRUE(ds);
    // Only the key is borrowed: the name shows dashscope's own default model, not "m1" from the
    // section that supplied the key.
    EXPECT_EQ((*ds)->Name(), "chat-completions-qwen-turbo");
    // An empty record, so OPENAI_API_KEY is the one key available to either provider; SetUp has
    // cleared DASHSCOPE_API_KEY.
    RuntimeConfig e;
    ::setenv("OPENAI_API_KEY", "env-openai", 1);
    EXPECT_TRUE(NewByProvider("dashscope", e));
    auto cc = NewByProvider("chat_completions", e);
    ASSERT_TRUE(cc);
    EXPECT_EQ((*cc)->Name(), "chat-completions-gpt-4o-mini");
}

}  // namespace
}  // namespace orvanta::translate
