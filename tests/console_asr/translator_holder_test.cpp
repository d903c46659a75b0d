/*
 * Checks how the translator holder picks, builds, switches and saves a translation provider, and
 * how it keeps the provider select in step. Most tests create a holder through the fixture's make,
 * call startUp, attach the fake select and then act through that select, as a user would. The
 * fixture's build counter, the in-memory preferences, the status label and the status line counter
 * show what each action did or left alone. Attaching comes after startUp, so the select opens on
 * the provider that start-up settled on.
 */
#include "console/controls/translator_holder.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace orvanta::console {
namespace {

using testing::FakeLabel;
using testing::FakeSelect;
using testing::TempHome;

class NamedTranslator final : public translate::Translator {
public:
    explicit NamedTranslator(std::string name) : m_name(std::move(name)) {}
    std::string Name() const override { return m_name; }
    core::Result<std::string> Translate(const core::ContextPtr&, std::string_view, std::string_view,
                                        std::string_view text) override {
        return std::string(text);
    }

private:
    std::string m_name;
};

// Holds the state the tests share, built anew for each test. Holders made here refer to prefs and
// to the fixture, so they must not outlive it; as locals of the test body they are destroyed
// first.
class TranslatorHolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops keys inherited from the shell, so that the providers on offer depend on the
        // settings given to the holder and not on the machine.
        for (const char* key : {"DASHSCOPE_API_KEY", "OPENAI_API_KEY", "DEEPL_API_KEY", "BAIDU_SECRET_KEY",
                                "YOUDAO_APP_ID", "YOUDAO_SECRET_KEY"})
            ::unsetenv(key);
        configured.Provider = "dashscope";
        configured.DashScope.APIKey = "ds-key";
        configured.ChatCompletions.APIKey = "cc-key";
        configured.ChatCompletions.Model = "gpt-4o-mini";
        configured.Baidu.AppID = "baidu-app";
        configured.Baidu.Secret = "baidu-secret";
        configured.DeepL.APIKey = "deepl-key";
    }

    // Wraps the real factory to count builds and to make one provider fail. A test that expects no
    // rebuild compares builds before and after the action.
    std::unique_ptr<TranslatorHolder> make(translate::RuntimeConfig settings) {
        return std::make_unique<TranslatorHolder>(
            prefs, std::move(settings), [this](std::string_view p, const translate::RuntimeConfig& s) {
                ++builds;
                // Fails although configured has a DeepL key. The provider is therefore still
                // offered in the select, and the failure appears only when it is built, which the
                // failed switch test needs.
                if (p == "deepl") return core::Result<std::shared_ptr<translate::Translator>>(
                    std::unexpected(core::Error("deepl api_key 未配置")));
                return translate::NewByProvider(p, s);
            });
    }

    TempHome home;
    core::MemoryPreferenceStore prefs;
    translate::RuntimeConfig configured;
    FakeLabel status;
    FakeSelect select;
    int builds = 0;
    int statusLineRefreshes = 0;
};

// A missing file is not an error: loading succeeds with the embedded defaults and sets notFound.
// Start-up then fails because dashscope has no key, and the holder goes on with no translator
// while still naming dashscope as its provider. Nothing is saved, so a failed start leaves no
// preference behind.
TEST_F(TranslatorHolderTest, MissingFileUsesEmbeddedDefaultWithNoProvider) {
    auto loaded = loadTranslationSettings(home.settings("translator.json").string());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->settings.Provider, "dashscope");
    auto holder = make(loaded->settings);
    auto err = holder->startUp(loaded->notFound);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text(), "translator provider unavailable: dashscope");
    EXPECT_EQ(translatorStartupStatusText(err), "状态：翻译配置加载失败 - translator provider unavailable: dashscope");
    EXPECT_EQ(translatorStartupStatusText(std::nullopt), "状态：等待输入");
    EXPECT_EQ(holder->translatorName(), "none");
    EXPECT_EQ(holder->currentTranslator(), nullptr);
    EXPECT_EQ(holder->translatorProvider(), "dashscope");
    EXPECT_FALSE(prefs.contains("ui.translator_provider"));
    holder->attachProviderSelect(select, status, {});
    EXPECT_TRUE(select.m_options.empty());
    EXPECT_EQ(select.m_selected, "");
    EXPECT_EQ(select.m_placeholder, "API") << "the empty select says what it is for";
}

// Unlike a missing file, a file cut off in the middle is a load error and does not fall back to
// the defaults.
TEST_F(TranslatorHolderTest, InvalidJSONStopsTheStartUp) {
    home.write("translator.json", "{\"provider\": ");
    auto loaded = loadTranslationSettings(home.settings("translator.json").string());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_FALSE(loaded.error().text().empty());
}

TEST_F(TranslatorHolderTest, StartUpPrefersTheSavedProviderEvenBaidu) {
    // The saved value wins over the configured dashscope. Its surrounding spaces are trimmed, and
    // the clean form "baidu" is written back.
    prefs.setString("ui.translator_provider", "  baidu ");
    prefs.setBool("ui.translate_enabled", false);
    auto holder = make(configured);
    EXPECT_FALSE(holder->startUp().has_value());
    EXPECT_EQ(holder->translatorProvider(), "baidu");
    ASSERT_NE(holder->currentTranslator(), nullptr);
    EXPECT_EQ(holder->translatorName(), holder->currentTranslator()->Name());
    EXPECT_EQ(prefs.getString("ui.translator_provider"), "baidu");
    EXPECT_FALSE(holder->isTranslateEnabled());

    // Baidu never appears in the select, so nothing is selected.
    holder->attachProviderSelect(select, status, {});
    // Builds the expected list from the available providers in their own order, leaving out those
    // without a label.
    std::vector<std::string> want;
    for (const auto& id : translate::AvailableProviders(configured))
        if (!providerLabelOf(id).empty()) want.push_back(providerLabelOf(id));
    EXPECT_EQ(select.m_options, want);
    ASSERT_FALSE(select.m_options.empty());
    EXPECT_EQ(select.m_options.front(), "DashScope");
    EXPECT_EQ(std::count(select.m_options.begin(), select.m_options.end(), "DeepL API Pro"), 1);
    EXPECT_EQ(select.m_selected, "");
    // Filling the select must not count as a user's choice, or attaching would trigger a provider
    // switch.
    EXPECT_EQ(select.handlerRuns, 0);
}

TEST_F(TranslatorHolderTest, SwitchingProviderRebuildsAndSaves) {
    auto holder = make(configured);
    ASSERT_FALSE(holder->startUp().has_value());
    holder->attachProviderSelect(select, status, [this] { ++statusLineRefreshes; });
    EXPECT_EQ(select.m_selected, "DashScope");
    // Taken before the switch, so the old translator can still be called once the holder has moved
    // on to another.
    auto before = holder->currentTranslator();

    // Runs the handler that attachProviderSelect installed, so the switch takes the same path as a
    // click in the select.
    select.SetSelected("ChatGPT");
    EXPECT_EQ(holder->translatorProvider(), "chat_completions");
    EXPECT_EQ(holder->translatorName(), "chat-completions-gpt-4o-mini");
    EXPECT_EQ(prefs.getString("ui.translator_provider"), "chat_completions");
    EXPECT_EQ(status.text(), "状态：翻译 API 已切换为 ChatGPT");
    EXPECT_EQ(statusLineRefreshes, 1);
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(before->Name().empty()) << "a translator already handed out stays usable";

    // The current provider's own label does nothing at all.
    int buildsBefore = builds;
    // The marker exposes a needless save: writing "chat_completions" again would otherwise look
    // the same as not writing. Resetting the label does the same for the status text. The fake
    // select still runs its handler here, so it is the holder that ignores the repeat.
    prefs.setString("ui.translator_provider", "marker");
    status.SetText("状态：等待输入");
    select.SetSelected("ChatGPT");
    EXPECT_EQ(builds, buildsBefore);
    EXPECT_EQ(prefs.getString("ui.translator_provider"), "marker");
    EXPECT_EQ(status.text(), "状态：等待输入");
    EXPECT_EQ(statusLineRefreshes, 1);
}

TEST_F(TranslatorHolderTest, FailedSwitchKeepsThePreviousProvider) {
    auto holder = make(configured);
    ASSERT_FALSE(holder->startUp().has_value());
    holder->attachProviderSelect(select, status, [this] { ++statusLineRefreshes; });
    std::string name = holder->translatorName();

    // The fake select already shows DeepL API Pro when the handler runs, so the DashScope expected
    // below proves that the holder put the selection back after the build failed.
    select.SetSelected("DeepL API Pro");
    EXPECT_EQ(status.text(), "状态：切换翻译 API 失败 - deepl api_key 未配置");
    EXPECT_EQ(select.m_selected, "DashScope");
    EXPECT_EQ(holder->translatorProvider(), "dashscope");
    EXPECT_EQ(holder->translatorName(), name);
    EXPECT_EQ(prefs.getString("ui.translator_provider"), "dashscope");
    // The status line refresh belongs to a successful switch only; a failure is reported through
    // the label.
    EXPECT_EQ(statusLineRefreshes, 0);
}

// Empty settings hold no credentials, so asking for youdao returns an error and leaves no
// translator in place.
TEST_F(TranslatorHolderTest, UnavailableAndUnknownProviders) {
    auto holder = make(translate::RuntimeConfig{});
    EXPECT_EQ(holder->rebuildTranslator("youdao").error().text(), "translator provider unavailable: youdao");
    EXPECT_EQ(holder->translatorName(), "none");
    int buildsBefore = builds;
    // Called directly because the fake select would drop a value that is not among its options.
    // The label matches no selectable provider, so the holder stops before the factory.
    holder->onProviderSelected("百度翻译");
    EXPECT_EQ(builds, buildsBefore);
    EXPECT_EQ(providerIDOfLabel("Qwen3.5-Flash"), "qwen35_flash");
    EXPECT_EQ(providerLabelOf("youdao"), "");
}

TEST_F(TranslatorHolderTest, ProvidersArriveLater) {
    // Names a provider but gives no key, so start-up fails and the select begins empty.
    auto holder = make(translate::RuntimeConfig{.Provider = "dashscope"});
    EXPECT_TRUE(holder->startUp().has_value());
    holder->attachProviderSelect(select, status, {});
    EXPECT_TRUE(select.m_options.empty());
    // The account code applies provider rows, rebuilds and refills the select.
    holder->updateTranslationSettings([](translate::RuntimeConfig& s) { s.DashScope.APIKey = "from-server"; });
    // Needs the key set just above, without which dashscope is unavailable. The options are
    // refilled afterwards, so the select can show a provider that already works.
    ASSERT_TRUE(holder->rebuildTranslator("dashscope").has_value());
    holder->refreshProviderOptions();
    ASSERT_FALSE(select.m_options.empty());
    EXPECT_EQ(select.m_selected, "DashScope");
    // Selecting DashScope during the refill stays silent; running the handler would treat it as a
    // new choice.
    EXPECT_EQ(select.handlerRuns, 0);
}

}  // namespace
}  // namespace orvanta::console
