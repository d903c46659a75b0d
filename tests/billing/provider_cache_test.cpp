/*
 * Checks how provider settings travel from the server's answer to the cache's callers: parsing a
 * row's extra text, looking rows up by provider and region, and fetching rows that are then posted
 * as a task. The fetch talks to a local account server on the calling thread, and a sink holds the
 * posted task until the test runs it, so fetching and applying can be checked apart. A failed
 * fetch must post nothing, and the log must never show a key.
 */
#include "billing/provider_cache.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "billing/client.hpp"
#include "billing/net_transport.hpp"
#include "billing/provider_fetch.hpp"
#include "support/account_server.hpp"
#include "support/log_capture.hpp"
#include "support/provider_rows.hpp"
#include "support/temp_home.hpp"

namespace orvanta::billing {
namespace {

using testing::LogCapture;

using testing::providerRow;

class ProviderCacheTest : public ::testing::Test {
protected:
    testing::TempHome home;
    RemoteProviderCache cache;
    LogCapture log;
};

TEST_F(ProviderCacheTest, ExtraSettingsNeverLogTheTextTheyHold) {
    // Each value comes back as text: 12345 becomes "12345", strings lose their outer spaces, an
    // object becomes compact JSON, and a null leaves no entry.
    auto m =
        parseProviderExtra(R"({"app_id": 12345, "flag": true, "secret_key": "  s  ", "none": null, "obj": {"a":1}})");
    EXPECT_EQ(m["app_id"], "12345");
    EXPECT_EQ(m["flag"], "true");
    EXPECT_EQ(m["secret_key"], "s");
    // count does not insert, while operator[] on a map would create the entry being looked for.
    EXPECT_EQ(m.count("none"), 0u);
    EXPECT_EQ(m["obj"], R"({"a":1})");
    EXPECT_TRUE(parseProviderExtra("   ").empty());

    // A number beyond any double (a faulty server) is refused like any other damage, not thrown.
    for (const char* broken : {R"({"secret_key": "sk-LEAK-1234567890abcdef" oops})", R"(["sk-LEAK-1234567890abcdef"])",
                               R"({"secret_key": "sk-LEAK-1234567890abcdef)",
                               R"({"secret_key": "sk-LEAK-1234567890abcdef", "app_id": 1e400})"}) {
        EXPECT_TRUE(parseProviderExtra(broken).empty()) << broken;
    }
    auto lines = log.lines();
    // Four broken texts account for all four lines, so neither the good text nor the blank one was
    // logged.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find("number out of range"), std::string::npos) << lines[3];
    for (const auto& l : lines) {
        EXPECT_NE(l.find("[api-config] extra 字段不是合法 JSON，已忽略其中的附加参数: "), std::string::npos) << l;
        EXPECT_EQ(l.find("LEAK"), std::string::npos) << l;
        EXPECT_EQ(l.find("secret_key"), std::string::npos) << l;
    }
}

TEST_F(ProviderCacheTest, CacheLookups) {
    // Blank and unknown regions count as singapore, and the first matching row wins: "a" comes
    // before the mars row "m", and " BEIJING " with "b" comes before "b2".
    cache.replace({providerRow("asr", "qwen_asr", "", "a"), providerRow("asr", "qwen_asr", "mars", "m"),
                   providerRow("asr", "qwen_asr", " BEIJING ", "b"), providerRow("asr", "qwen_asr", "beijing", "b2"),
                   providerRow("translate", "dashscope", "singapore", "d")});
    EXPECT_EQ(cache.find("qwen_asr", "beijing")->api_key, "b");
    EXPECT_EQ(cache.find("qwen_asr", "singapore")->api_key, "a");
    EXPECT_EQ(cache.find("qwen_asr", "anything")->api_key, "a") << "regions normalise to singapore";
    // The only dashscope row is for singapore, and a lookup does not fall back to another region.
    EXPECT_FALSE(cache.find("dashscope", "beijing"));
    // Provider names match by exact case, unlike regions.
    EXPECT_FALSE(cache.find("QWEN_ASR", "beijing"));
    // Two beijing rows give one entry, and the blank and mars rows are not listed as singapore
    // although find answers for it.
    EXPECT_EQ(cache.enabledRegions("qwen_asr"), (std::vector<std::string>{"beijing"}));
    EXPECT_EQ(regionLabelList({"singapore", "beijing"}), "新加坡、北京");
    EXPECT_EQ(regionLabelList({}), "（无）");
}

// Stores each task instead of running it. The source is copied because a string_view need not
// outlive the call.
struct CapturingSink final : core::TaskSink {
    std::vector<std::pair<std::string, std::function<void()>>> tasks;
    void post(std::string_view source, std::function<void()> fn, core::TaskKind) override {
        tasks.emplace_back(std::string(source), std::move(fn));
    }
};

TEST_F(ProviderCacheTest, FetchPostsTheRowsOnlyWhenThereAreAny) {
    testing::AccountServer server;
    server.addAccount("nia", "pw", 10);
    auto client = NewClientWithFailover({server.baseURL()});
    ASSERT_TRUE(client->Login("nia", "pw", "dev"));
    // Runs the fetch before fetchRemoteAPIConfig returns, so the checks below need no waiting.
    auto inline_ = [](std::string, std::function<void()> fn) { fn(); };
    CapturingSink sink;
    std::vector<APIProviderConfig> got;
    auto apply = [&](std::vector<APIProviderConfig> rows) { got = std::move(rows); };

    fetchRemoteAPIConfig(client, sink, apply, inline_);
    EXPECT_TRUE(sink.tasks.empty()) << "an empty list changes nothing";

    server.setProviders("nia",
                        nlohmann::json::array({{{"kind", "translate"}, {"provider", "deepl"}, {"api_key", "dk"}}}));
    fetchRemoteAPIConfig(client, sink, apply, inline_);
    ASSERT_EQ(sink.tasks.size(), 1u);
    EXPECT_EQ(sink.tasks[0].first, "api_config_apply");
    // Only this call reaches apply; until then got is still empty.
    sink.tasks[0].second();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].api_key, "dk");

    // A faulty server's answer (a number beyond any double, a text that is no JSON) is refused
    // with its place and kind: nothing is applied, nothing of it reaches the log.
    for (const char* body : {R"({"providers":[{"provider":"deepl","api_key":"sk-LEAK-9","timeout_ms":1e400}]})",
                             R"({"providers":[{"provider":"deepl","api_key":"sk-LEAK-9"})",
                             R"({"providers":[{"provider":"deepl","api_key":"sk-LEAK-9","timeout_ms":"x"}]})"}) {
        server.injectReply("/api/v1/api-config", 200, body);
        fetchRemoteAPIConfig(client, sink, apply, inline_);
        // The one task is still the successful fetch's, since the sink drops nothing.
        EXPECT_EQ(sink.tasks.size(), 1u) << body;
    }
    // In the first body 69 characters come before 1e400, which fills columns 70 to 74, so the
    // position named is the number's last digit.
    EXPECT_NE(
        log.all().find("[api-config] 拉取远程接口配置失败，继续使用本地配置: billing: decode answer: invalid JSON "
                       "at line 1, column 74 (byte 74): number out of range"),
        std::string::npos)
        << log.all();
    EXPECT_EQ(log.all().find("LEAK"), std::string::npos) << log.all();

    // The client still holds its login, but the server now refuses it with 401, which is logged
    // like any other failed fetch.
    server.revokeSessions("nia");
    fetchRemoteAPIConfig(client, sink, apply, inline_);
    EXPECT_EQ(sink.tasks.size(), 1u);
    EXPECT_NE(log.all().find(
                  "[api-config] 拉取远程接口配置失败，继续使用本地配置: billing server error (401): session_invalid"),
              std::string::npos);
}

}  // namespace
}  // namespace orvanta::billing
