// The text pipeline against the real translation clients and stand-ins of their services: what
// the audience and the console's status lines get when a service answers with something that is
// not a translation, or fails outright.
#include <gtest/gtest.h>

#include "flow_fixture.hpp"
#include "support/baidu_stub_server.hpp"
#include "support/chat_stub_server.hpp"
#include "support/deepl_stub_server.hpp"
#include "support/eventually.hpp"
#include "support/scripted_http_server.hpp"
#include "translate/chat_completions.hpp"
#include "translate/classic_translators.hpp"

namespace orvanta::pipeline::flowtest {
namespace {

using orvanta::testing::BaiduReply;
using orvanta::testing::ChatReply;
using orvanta::testing::ChatStubServer;
using orvanta::testing::chatDelta;
using orvanta::testing::DeepLReply;
using orvanta::testing::DeepLStubServer;

const std::string kKey = "sk-services";
const std::string kChatName = "chat-completions-gpt-test";
const std::string kSentence = "今天我们讨论三个问题。";

ChatReply answering(const std::string& text) { return ChatReply::sse({chatDelta(text), "data: [DONE]\n\n"}); }

class ServicesTest : public FlowFixture {
protected:
    void TearDown() override {
        pipeline->reset().cancelTranslationPipeline(ClearPreview::Yes, ClearOverlay::No, ResetStream::Yes, "test_end");
        tasks.joinAll();
    }
    void useTranslator(std::shared_ptr<translate::Translator> t) {
        std::lock_guard lock(translatorMu);
        serviceTranslator = std::move(t);
    }
    std::shared_ptr<translate::Translator> chatClient(const std::string& model = "gpt-test") {
        translate::ClientOptions options;
        options.clock = &clock;
        return translate::NewChatCompletionsTranslator(kKey, chat.endpoint(), model, 15000, options);
    }
    // Pumps the UI side until the pipeline rests, letting the short waits of the clients and of
    // the pipeline (the debounce, back-offs, the retry pause) pass on the manual clock. Time moves
    // only while every target run waits on the clock, and then to the first of those waits, as
    // real time passes for all of them at once: a target still talking to its stand-in holds the
    // clock, so one target's back-offs never pile up against another's attempt time-out (1.8 s or
    // more, armed beside them on the same clock) however slowly the machine serves the requests.
    // A short wait still armed is work to come (a debounced translation not yet dispatched): the
    // pipeline does not rest. No budget of its own: only the program's time-out ends it.
    // (shortWait: the longest wait that counts as short, for clients that back off longer.)
    bool settleWithWaits(core::Duration shortWait = 400ms) {
        return testing::waitForState([&] {
            ui.pump();
            auto waits = clock.shortWaits(shortWait);
            if (waits.count == 0 && idle() && tasks.running() == 0 && ui.depth() == 0) return true;
            if (waits.count > 0 && static_cast<int>(waits.count) >= tasks.runningNamed("translate_target_"))
                clock.advance(waits.next);
            return false;
        }, 1ms);
    }
    // clearInput, and a fresh look at the windows and lines.
    void freshTalk() {
        pipeline->reset().forceClearTranslation();
        pipeline->intake().resetSourceTexts();
        ASSERT_TRUE(settleWithWaits());
        windows.displays.clear();
        windows.windows.clear();
        windows.shown.clear();
        single.langs.clear();
        statusHistory.clear();
        diagnostics.clear();
    }
    bool anyStatusStartsWith(const std::string& prefix) const {
        for (const auto& s : statusHistory)
            if (s.starts_with(prefix)) return true;
        return false;
    }

    ChatStubServer chat{kKey};
};

// A chat model that answers with a remark about the task, or with words of a script the target
// language does not use, has not translated: nothing reaches the audience (no "()" subtitle), the
// target reads as failed, and the status line says so until a translation comes through.
TEST_F(ServicesTest, AnswersThatCleanToNothingNeverReachTheAudience) {
    useTranslator(chatClient());
    struct Target {
        std::string label, line, translation;
    };
    const std::vector<Target> targets{
        {"英语", "目标语言状态：英语 异常 (暂无结果)", "Today we discuss three questions."},
        {"泰语", "目标语言状态：泰语 异常 (暂无结果)", "วันนี้เราจะพูดถึงสามคำถาม"},
    };
    const std::vector<std::string> answers{"请提供需要翻译的文本。", "好的好的", "I'll translate that for you."};
    for (const auto& target : targets) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(target.label + " <- " + answer);
            freshTalk();
            auto successes = pipeline->statistics().targetSuccess.load();
            setTargets({target.label});
            chat.script({answering(answer)});
            final(kSentence);
            ASSERT_TRUE(settleWithWaits() && lineStands());

            EXPECT_EQ(windows.languageDisplay(target.label), nullptr) << "no subtitle display was even made";
            EXPECT_TRUE(pipeline->cueStore().LockedCueTexts(target.label).empty());
            EXPECT_TRUE(single.langs.empty());
            EXPECT_EQ(diagnostics, target.line);
            EXPECT_EQ(status(), "状态：翻译失败 - " + kChatName + ": 暂无结果");
            EXPECT_FALSE(anyStatusStartsWith("状态：已翻译"));
            EXPECT_EQ(pipeline->statistics().targetSuccess.load(), successes);
        }
        // The service translates again: the subtitle shows it and the failure is gone.
        chat.script({answering(target.translation)});
        final("第二个问题是成本。");
        ASSERT_TRUE(settleWithWaits() && lineStands());
        EXPECT_EQ(windows.display(target.label).cues, (std::vector<std::string>{target.translation}));
        EXPECT_EQ(status(), "状态：等待输入");
        EXPECT_TRUE(anyStatusStartsWith("状态：已翻译 1 个目标语言"));
    }
    EXPECT_TRUE(chat.problems().empty());
}

// Every translation failing: the status line names the service and the reason once the request
// has failed, keeps naming it beside the progress texts of the next sentences, and clears when a
// translation succeeds again. Nothing reaches the audience meanwhile.
TEST_F(ServicesTest, FailingTranslationsAreNamedUntilOneSucceeds) {
    DeepLStubServer deepl("deepl-key");
    // Where a chat service's redirect points: another host, which must see nothing.
    using testing::ScriptedHttpServer;
    ScriptedHttpServer elsewhere([](const ScriptedHttpServer::Request&) {
        return ScriptedHttpServer::Action::Answer(200, "data: [DONE]\n\n");
    }, "127.0.0.2");
    std::vector<std::string> endlessLine{"data: {\"choices\":[{\"delta\":{\"content\":\""};
    for (int i = 0; i < 4; ++i) endlessLine.push_back(std::string(1 << 20, 'x'));
    struct Case {
        std::string name;
        std::function<void()> script;
        std::function<std::shared_ptr<translate::Translator>()> client;
        std::string provider, reason;
    };
    auto chatCase = [&](std::string name, ChatReply reply, std::string reason) {
        return Case{name, [this, reply] { chat.script({reply}); }, [this] { return chatClient(); }, kChatName,
                    std::move(reason)};
    };
    const std::vector<Case> cases{
        chatCase("502 page", ChatReply::plain(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"),
                 "翻译服务异常"),
        chatCase("503 empty", ChatReply::plain(503, "", "text/plain"), "翻译服务异常"),
        chatCase("401", ChatReply::plain(401, R"({"error":{"message":"Incorrect API key provided"}})"),
                 "接口鉴权失败或需要 API Key"),
        chatCase("quota", ChatReply::plain(429, R"({"error":{"type":"insufficient_quota"}})"), "请求频率受限"),
        // Read whole on the status line, in the console's language.
        chatCase("redirect to another host", ChatReply::redirect(305, {elsewhere.url("/v1/chat/completions")}),
                 "拒绝重定向至 127.0.0.2"),
        chatCase("a line of 4 MiB", ChatReply::sse(endlessLine, true), "译文过长：单行超过 1 MiB"),
        Case{"deepl quota", [&] { deepl.script({DeepLReply{456, R"({"message":"Quota exceeded"})"}}); },
             [&] { return translate::NewDeepLTranslator("deepl-key", deepl.endpoint(), 15000); }, "deepl-api-pro",
             "deepl status=456: Quota exceeded"},
        Case{"deepl redirect to another host",
             [&] { deepl.script({DeepLReply{.status = 307, .location = elsewhere.url("/v2/translate")}}); },
             [&] { return translate::NewDeepLTranslator("deepl-key", deepl.endpoint(), 15000); }, "deepl-api-pro",
             "拒绝重定向至 127.0.0.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshTalk();
        c.script();
        useTranslator(c.client());
        const std::string failed = "翻译失败 - " + c.provider + ": " + c.reason;

        final(kSentence);
        ASSERT_TRUE(settleWithWaits() && lineStands());
        EXPECT_EQ(status(), "状态：" + failed);
        EXPECT_FALSE(anyStatusStartsWith("状态：已翻译"));
        EXPECT_TRUE(windows.displays.empty()) << "the audience sees nothing of a failure";
        EXPECT_TRUE(diagnostics.starts_with("目标语言状态：英语 异常 ")) << diagnostics;

        // The speaker goes on: the progress texts carry the failure, the idle text is the failure.
        interim("下一个句子正在识别");
        ASSERT_TRUE(settleWithWaits() && lineStands());
        EXPECT_EQ(status(), "状态：识别中 | " + failed);
        final("下一个句子已经识别完了。");
        ASSERT_TRUE(settleWithWaits() && lineStands());
        EXPECT_TRUE(statusSeen("状态：翻译中... | " + failed));
        EXPECT_EQ(status(), "状态：" + failed);
    }

    EXPECT_EQ(elsewhere.connections(), 0);

    // The service recovers: the next translation clears the failure.
    chat.script({answering("Good morning everyone.")});
    useTranslator(chatClient());
    final("大家早上好。");
    ASSERT_TRUE(settleWithWaits() && lineStands());
    EXPECT_EQ(windows.display("英语").cues, (std::vector<std::string>{"Good morning everyone."}));
    EXPECT_EQ(status(), "状态：等待输入");
    interim("还有一句话");
    ASSERT_TRUE(settleWithWaits() && lineStands());
    EXPECT_EQ(status(), "状态：识别中");
}

// The service keeps refusing requests that come too fast (Baidu's 54003) until the target's time is
// up, both attempts: the target and the status line name the rate limit, not a time-out.
TEST_F(ServicesTest, ARateLimitThatOutlastsTheTargetsTimeIsNamedAsSuch) {
    testing::BaiduStubServer baidu("baidu-app", "baidu-secret");
    baidu.script({BaiduReply{200, "54003", "Invalid Access Limit"}});
    translate::ClientOptions options;
    options.clock = &clock;
    auto baiduClient = translate::NewBaiduTranslator("baidu-app", "baidu-secret", baidu.endpoint(), 15000, 0, options);
    useTranslator(baiduClient);
    setTargets({"英语"});
    final(kSentence);
    // The back-offs (400 ms a step, growing) pass on the clock; the target's time runs out in one.
    ASSERT_TRUE(settleWithWaits(1200ms) && lineStands());
    EXPECT_EQ(diagnostics, "目标语言状态：英语 异常 请求过快被限流");
    EXPECT_EQ(status(), "状态：翻译失败 - " + baiduClient->Name() + ": 请求过快被限流");
    EXPECT_EQ(baidu.http().requestCount(), 6u) << "each attempt sends three requests within its time";
    EXPECT_EQ(pipeline->statistics().targetTimeout.load(), 0u);
    // Its kept connection goes before the stand-in does.
    useTranslator(nullptr);
    baiduClient.reset();
}

// A failure names the translator that failed: once the operator has switched to another one, the
// old failure is no longer shown.
TEST_F(ServicesTest, AFailureOfAnotherTranslatorIsNotShown) {
    chat.script({ChatReply::plain(401, R"({"error":{"message":"bad key"}})")});
    useTranslator(chatClient());
    final(kSentence);
    ASSERT_TRUE(settleWithWaits() && lineStands());
    ASSERT_EQ(status(), "状态：翻译失败 - " + kChatName + ": 接口鉴权失败或需要 API Key");

    useTranslator(chatClient("gpt-other"));
    interim("换了翻译服务之后");
    ASSERT_TRUE(settleWithWaits() && lineStands());
    EXPECT_EQ(status(), "状态：识别中");
}

}  // namespace
}  // namespace orvanta::pipeline::flowtest
